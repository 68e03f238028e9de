#!/usr/bin/env python3
"""Ad-hoc code signatures of macOS programs, made and checked without a Mac (scripts/package.sh).

  machosign.py sign PROGRAM IDENTIFIER   signs a 64-bit Mach-O program ad-hoc, in place
  machosign.py check PROGRAM...          checks the signature of every slice of each program

zig's linker signs arm64 programs ad-hoc, as Apple silicon requires, and leaves x86_64 ones
unsigned; sign gives an x86_64 program the same form of signature the linker gives arm64, so
that both slices of a universal program carry one kind. A program already signed is signed again
in the room its signature has, which must give back the linker's own bytes.

The signature is a superblob holding one code directory: the SHA-256 of each page of the file
up to the signature, in big-endian fields, with no requirements and no entitlements.
"""
import hashlib
import struct
import sys

MH_MAGIC_64 = 0xFEEDFACF
FAT_MAGIC = 0xCAFEBABE
LC_SEGMENT_64 = 0x19
LC_CODE_SIGNATURE = 0x1D
SUPERBLOB_MAGIC = 0xFADE0CC0
CODEDIRECTORY_MAGIC = 0xFADE0C02
CODEDIRECTORY_VERSION = 0x20400  # the version with the executable segment's fields
CS_ADHOC = 0x2
CS_LINKER_SIGNED = 0x20000
CS_EXECSEG_MAIN_BINARY = 0x1
HASH_SHA256 = 2
CPU_X86_64 = 0x01000007
CPU_ARM64 = 0x0100000C
ARCHES = {CPU_X86_64: "x86_64", CPU_ARM64: "arm64"}
# Pages hashed and pages of memory: 4 KiB on Intel, 16 KiB on Apple silicon.
PAGESHIFT = {CPU_X86_64: 12, CPU_ARM64: 14}

# The code directory's fixed part, version 0x20400: magic, length, version, flags, hash offset,
# identifier offset, special slots, code slots, code limit, hash size, hash type, platform,
# page size (log 2), spare, scatter offset, team offset, spare, 64-bit code limit, executable
# segment's base, limit and flags.
CODEDIRECTORY = struct.Struct(">IIIIIIIIIBBBBIIIIQQQQ")
SUPERBLOB = struct.Struct(">III")
BLOBINDEX = struct.Struct(">II")
CD_CODEDIRECTORY_SLOT = 0


class Refused(Exception):
    pass


def align(value, unit):
    return (value + unit - 1) // unit * unit


class Program:
    """A thin 64-bit Mach-O program: its header, segments and signature command."""

    def __init__(self, data):
        if len(data) < 32 or struct.unpack_from("<I", data, 0)[0] != MH_MAGIC_64:
            raise Refused("not a 64-bit little-endian Mach-O program")
        self.data = data
        (_, self.cpu, _, _, self.ncmds, self.sizeofcmds, _, _) = struct.unpack_from("<IiiIIIII", data, 0)
        if self.cpu not in ARCHES:
            raise Refused(f"CPU type {self.cpu:#x} is neither x86_64 nor arm64")
        self.segments = {}
        self.signature = None  # offset of the LC_CODE_SIGNATURE command
        offset = 32
        for _ in range(self.ncmds):
            command, size = struct.unpack_from("<II", data, offset)
            if command == LC_SEGMENT_64:
                name = data[offset + 8:offset + 24].rstrip(b"\0").decode()
                self.segments[name] = offset
            elif command == LC_CODE_SIGNATURE:
                self.signature = offset
            offset += size
        for name in ("__TEXT", "__LINKEDIT"):
            if name not in self.segments:
                raise Refused(f"no {name} segment")

    @property
    def arch(self):
        return ARCHES[self.cpu]

    def segment(self, name):
        """vmaddr, vmsize, fileoff, filesize of the segment."""
        return struct.unpack_from("<QQQQ", self.data, self.segments[name] + 24)

    def signaturerange(self):
        return struct.unpack_from("<II", self.data, self.signature + 8)


def codedirectory(program, identifier, codelimit):
    data = program.data
    shift = PAGESHIFT[program.cpu]
    page = 1 << shift
    hashes = b"".join(hashlib.sha256(data[start:min(start + page, codelimit)]).digest()
                      for start in range(0, codelimit, page))
    ident = identifier.encode() + b"\0"
    identoffset = CODEDIRECTORY.size
    hashoffset = identoffset + len(ident)
    _, _, textoffset, textsize = program.segment("__TEXT")
    length = hashoffset + len(hashes)
    fixed = CODEDIRECTORY.pack(CODEDIRECTORY_MAGIC, length, CODEDIRECTORY_VERSION, CS_ADHOC | CS_LINKER_SIGNED,
                               hashoffset, identoffset, 0, len(hashes) // 32, codelimit, 32, HASH_SHA256, 0, shift,
                               0, 0, 0, 0, 0, textoffset, textsize, CS_EXECSEG_MAIN_BINARY)
    return fixed + ident + hashes


def superblob(directory):
    header = SUPERBLOB.size + BLOBINDEX.size
    return (SUPERBLOB.pack(SUPERBLOB_MAGIC, header + len(directory), 1) +
            BLOBINDEX.pack(CD_CODEDIRECTORY_SLOT, header) + directory)


def signedsize(program, identifier, codelimit):
    pages = align(codelimit, 1 << PAGESHIFT[program.cpu]) >> PAGESHIFT[program.cpu]
    return SUPERBLOB.size + BLOBINDEX.size + CODEDIRECTORY.size + len(identifier.encode()) + 1 + 32 * pages


def addsignaturecommand(program, identifier):
    """The program grown by an LC_CODE_SIGNATURE command and the zeroed room it names, at the end
    of __LINKEDIT; the header's padding takes the command."""
    data = bytearray(program.data)
    end = 32 + program.sizeofcmds
    firstsection = min(struct.unpack_from("<I", data, offset + 72 + 48)[0]
                       for offset in program.segments.values()
                       if struct.unpack_from("<I", data, offset + 64)[0] > 0)
    if end + 16 > firstsection:
        raise Refused("no room after the load commands for the signature's")
    if data[end:end + 16] != bytes(16):
        raise Refused("the room after the load commands is not empty")
    _, _, fileoff, filesize = program.segment("__LINKEDIT")
    if fileoff + filesize != len(data):
        raise Refused("__LINKEDIT does not end the file")
    codelimit = align(len(data), 16)
    size = align(signedsize(program, identifier, codelimit), 16)
    data.extend(bytes(codelimit + size - len(data)))
    struct.pack_into("<II", data, end, LC_CODE_SIGNATURE, 16)
    struct.pack_into("<II", data, end + 8, codelimit, size)
    struct.pack_into("<II", data, 16, program.ncmds + 1, program.sizeofcmds + 16)
    linkedit = program.segments["__LINKEDIT"]
    filesize = len(data) - fileoff
    struct.pack_into("<Q", data, linkedit + 32, align(filesize, 1 << PAGESHIFT[program.cpu]))  # vmsize
    struct.pack_into("<Q", data, linkedit + 48, filesize)
    return Program(bytes(data))


def sign(data, identifier):
    program = Program(data)
    if program.signature is None:
        program = addsignaturecommand(program, identifier)
    codelimit, size = program.signaturerange()
    blob = superblob(codedirectory(program, identifier, codelimit))
    if len(blob) > size:
        raise Refused(f"the signature needs {len(blob)} bytes and has room for {size}")
    signed = bytearray(program.data)
    signed[codelimit:codelimit + size] = blob + bytes(size - len(blob))
    return bytes(signed)


def checkslice(data):
    """What the slice's signature is; Refused where it is missing or does not match the slice."""
    program = Program(data)
    if program.signature is None:
        raise Refused(f"{program.arch}: no code signature")
    codelimit, size = program.signaturerange()
    blob = data[codelimit:codelimit + size]
    magic, _, count = SUPERBLOB.unpack_from(blob, 0)
    if magic != SUPERBLOB_MAGIC:
        raise Refused(f"{program.arch}: the signature is not a superblob")
    for index in range(count):
        slot, offset = BLOBINDEX.unpack_from(blob, SUPERBLOB.size + BLOBINDEX.size * index)
        if slot == CD_CODEDIRECTORY_SLOT:
            break
    else:
        raise Refused(f"{program.arch}: the signature holds no code directory")
    fields = CODEDIRECTORY.unpack_from(blob, offset)
    (magic, _, version, flags, hashoffset, identoffset, _, slots, limit, hashsize, hashtype, _, shift) = fields[:13]
    if magic != CODEDIRECTORY_MAGIC or version < CODEDIRECTORY_VERSION:
        raise Refused(f"{program.arch}: the code directory is not of version {CODEDIRECTORY_VERSION:#x}")
    if not flags & CS_ADHOC:
        raise Refused(f"{program.arch}: the signature is not ad-hoc")
    if hashtype != HASH_SHA256 or hashsize != 32:
        raise Refused(f"{program.arch}: the pages are not hashed with SHA-256")
    if limit != codelimit:
        raise Refused(f"{program.arch}: the signature covers {limit} bytes, not the {codelimit} before it")
    page = 1 << shift
    if slots != align(limit, page) // page:
        raise Refused(f"{program.arch}: {slots} page hashes for {limit} bytes of {page}-byte pages")
    for number in range(slots):
        start = number * page
        kept = blob[offset + hashoffset + 32 * number:offset + hashoffset + 32 * (number + 1)]
        if hashlib.sha256(data[start:min(start + page, limit)]).digest() != kept:
            raise Refused(f"{program.arch}: page {number} does not match its hash")
    identifier = blob[offset + identoffset:blob.index(b"\0", offset + identoffset)].decode()
    return f"{program.arch} signed ad-hoc as {identifier}, {slots} pages of {page} bytes"


def slices(data):
    if struct.unpack_from(">I", data, 0)[0] != FAT_MAGIC:
        return [data]
    count = struct.unpack_from(">I", data, 4)[0]
    found = []
    for index in range(count):
        _, _, offset, size, _ = struct.unpack_from(">iiIII", data, 8 + 20 * index)
        found.append(data[offset:offset + size])
    return found


def main(arguments):
    if len(arguments) == 3 and arguments[0] == "sign":
        with open(arguments[1], "rb") as file:
            data = file.read()
        signed = sign(data, arguments[2])
        with open(arguments[1], "wb") as file:
            file.write(signed)
        return 0
    if len(arguments) >= 2 and arguments[0] == "check":
        for name in arguments[1:]:
            with open(name, "rb") as file:
                data = file.read()
            try:
                told = [checkslice(part) for part in slices(data)]
            except Refused as why:
                raise Refused(f"{name}: {why}") from None
            print(f"{name}: " + "; ".join(told))
        return 0
    print(__doc__.split("\n\n")[1], file=sys.stderr)
    return 2


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except Refused as why:
        print(f"machosign: {why}", file=sys.stderr)
        sys.exit(1)
