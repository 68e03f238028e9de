"""Checks every .exe in each Windows zip: the processorArchitecture of its manifest is the machine
its PE header names, the zip is of that machine (x86_64 or aarch64 in its name), and its version
resource's FileVersion and ProductVersion are the version the programs print.

    python3 windowsprograms.py VERSION ZIP...
"""

import re
import struct
import sys
import zipfile

MACHINES = {0x8664: ("amd64", "x86_64"), 0xAA64: ("arm64", "aarch64"), 0x014C: ("x86", "i686")}
RT_VERSION, RT_MANIFEST = 16, 24


def fail(why):
    sys.exit(f"windowsprograms: {why}")


class Program:
    def __init__(self, name, data):
        self.name, self.data = name, data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            fail(f"{name} is not a Windows program")
        self.machine, sections, _, _, _, optionalsize = struct.unpack_from("<HHIIIH", data, pe + 4)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        directories = optional + (112 if magic == 0x20B else 96)
        self.resourcerva = struct.unpack_from("<I", data, directories + 2 * 8)[0]
        table = optional + optionalsize
        self.sections = [struct.unpack_from("<IIII", data, table + 40 * index + 8) for index in range(sections)]

    def offset(self, rva):
        for size, address, rawsize, raw in self.sections:
            if address <= rva < address + max(size, rawsize):
                return raw + rva - address
        fail(f"{self.name}: an address outside its sections")

    def resources(self, kind):
        """The data of every resource of the type kind."""
        base = self.offset(self.resourcerva)

        def entries(at):
            named, numbered = struct.unpack_from("<HH", self.data, at + 12)
            for index in range(named + numbered):
                ident, target = struct.unpack_from("<II", self.data, at + 16 + 8 * index)
                yield ident, target

        def leaves(target):
            if target & 0x80000000:
                for _, inner in entries(base + (target & 0x7FFFFFFF)):
                    yield from leaves(inner)
            else:
                rva, size = struct.unpack_from("<II", self.data, base + target)
                yield self.data[self.offset(rva):self.offset(rva) + size]

        for ident, target in entries(base):
            if ident == kind:
                yield from leaves(target)


def versionstrings(block):
    """FileVersion and ProductVersion of a VS_VERSIONINFO block, which holds them in UTF-16."""
    text = block.decode("utf-16-le", errors="replace")
    found = {}
    for key in ("FileVersion", "ProductVersion"):
        match = re.search(key + r"\0+([^\0]+)\0", text)
        found[key] = match.group(1) if match else None
    return found


def check(version, archive):
    with zipfile.ZipFile(archive) as zipped:
        names = [name for name in zipped.namelist() if name.endswith(".exe")]
        if not names:
            fail(f"{archive} holds no program")
        for name in names:
            program = Program(name, zipped.read(name))
            if program.machine not in MACHINES:
                fail(f"{archive}: {name} is for the machine {program.machine:#x}")
            windowsname, archname = MACHINES[program.machine]
            if f"-{archname}-windows" not in archive:
                fail(f"{archive}: {name} is for {archname}, which the zip's name does not say")
            manifests = list(program.resources(RT_MANIFEST))
            if len(manifests) != 1:
                fail(f"{archive}: {name} has {len(manifests)} manifests, not one")
            said = re.findall(rb'processorArchitecture="([^"]*)"', manifests[0])
            if said != [windowsname.encode()]:
                fail(f"{archive}: the manifest of {name} says processorArchitecture {said}, but the program is for {windowsname}")
            blocks = list(program.resources(RT_VERSION))
            if len(blocks) != 1:
                fail(f"{archive}: {name} has {len(blocks)} version resources, not one")
            strings = versionstrings(blocks[0])
            if strings != {"FileVersion": version, "ProductVersion": version}:
                fail(f"{archive}: the version resource of {name} says {strings}, not {version}")


def main():
    version = sys.argv[1]
    for archive in sys.argv[2:]:
        check(version, archive)
    print(f"windowsprograms: each program's manifest names its machine and its version resource {version}")


if __name__ == "__main__":
    main()
