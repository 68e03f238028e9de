"""Checks the package-manager manifests in OUT/manifests against OUT/SHA256SUMS: each parses (JSON,
YAML, and the formula with "ruby -c" where Ruby is installed), and every address in it names a
file of SHA256SUMS, from the one download pattern of packaging/release.conf, with that file's sum
beside it; the winget portable files and the Scoop extract_dir are in the zip they name.

    python3 checkmanifests.py OUT VERSION [RELEASE.CONF]
"""

import json
import os
import re
import shutil
import subprocess
import sys
import zipfile

import yaml

HERE = os.path.dirname(os.path.abspath(__file__))


def fail(why):
    sys.exit(f"checkmanifests: {why}")


class Sums:
    def __init__(self, out, conf):
        self.out = out
        with open(os.path.join(out, "SHA256SUMS")) as lines:
            self.sums = dict(reversed(line.rstrip("\n").split("  ", 1)) for line in lines)
        pattern = re.escape(conf["download"])
        pattern = pattern.replace(re.escape("{version}"), "(?P<version>[^/]+)").replace(re.escape("{file}"), "(?P<file>[^/]+)")
        self.pattern = re.compile(pattern + "$")
        self.seen = set()

    def check(self, where, url, digest):
        """The file that url names, which must be in SHA256SUMS with digest."""
        found = self.pattern.match(url)
        if not found:
            fail(f"{where}: {url} is not an address of the download pattern")
        name = found.group("file")
        if name not in self.sums:
            fail(f"{where}: {url} names {name}, which SHA256SUMS does not hold")
        if digest is not None and digest.lower() != self.sums[name]:
            fail(f"{where}: the sum of {name} is {digest}, not {self.sums[name]} as SHA256SUMS says")
        self.seen.add(name)
        return name


def readconf(name):
    with open(name) as lines:
        return dict(line.strip().split("=", 1) for line in lines if "=" in line and not line.startswith("#"))


def zipholds(sums, name, paths, where):
    with zipfile.ZipFile(os.path.join(sums.out, name)) as archive:
        held = set(archive.namelist())
    for path in paths:
        if path.replace("\\", "/") not in held:
            fail(f"{where}: {name} holds no {path}")


def checkhomebrew(sums, folder):
    name = os.path.join(folder, "tabtools.rb")
    with open(name) as formula:
        text = formula.read()
    if shutil.which("ruby"):
        result = subprocess.run(["ruby", "-c", name], capture_output=True, text=True)
        if result.returncode != 0:
            fail(f"tabtools.rb is not Ruby: {result.stderr.strip()}")
    pairs = re.findall(r'url "([^"]+)"\s+sha256 "([0-9a-f]{64})"', text)
    if len(pairs) != text.count("url ") or not pairs:
        fail("tabtools.rb has an address without its sha256")
    kinds = {sums.check("tabtools.rb", url, digest).split("-")[-1] for url, digest in pairs}
    if kinds != {"macos.tar.gz", "linux.tar.gz"}:
        fail(f"tabtools.rb names archives of {sorted(kinds)}, not those of macOS and Linux")
    for needed in ("bin.install", "man1.install", "test do", "maps.dat", "/tabcraft"):
        if needed not in text:
            fail(f"tabtools.rb lacks {needed}")


def checkscoop(sums, folder, version):
    with open(os.path.join(folder, "tabtools.json")) as manifest:
        scoop = json.load(manifest)
    if scoop["version"] != version or set(scoop["architecture"]) != {"64bit", "arm64"}:
        fail("tabtools.json: not the version, or not the architectures 64bit and arm64")
    for arch, entry in scoop["architecture"].items():
        name = sums.check(f"tabtools.json {arch}", entry["url"], entry["hash"])
        zipholds(sums, name, [f"{entry['extract_dir']}/{program}" for program in scoop["bin"]], "tabtools.json")
        update = scoop["autoupdate"]["architecture"][arch]
        if update["url"].replace("$version", version) != entry["url"]:
            fail(f"tabtools.json: autoupdate's {arch} address does not give this release's for {version}")
    for key in ("checkver", "homepage", "license", "bin"):
        if not scoop.get(key):
            fail(f"tabtools.json lacks {key}")


def checkwinget(sums, folder, version):
    manifests = {}
    for name in os.listdir(os.path.join(folder, "winget")):
        with open(os.path.join(folder, "winget", name)) as text:
            manifest = yaml.safe_load(text)
        manifests[manifest["ManifestType"]] = manifest
        if str(manifest["PackageVersion"]) != version:
            fail(f"winget/{name} is of version {manifest['PackageVersion']}, not {version}")
    if set(manifests) != {"version", "installer", "defaultLocale"}:
        fail(f"winget/ holds the manifests {sorted(manifests)}")
    installer = manifests["installer"]
    if installer["InstallerType"] != "zip" or installer["NestedInstallerType"] != "portable":
        fail("winget: the installers are not zips of portable programs")
    if {entry["Architecture"] for entry in installer["Installers"]} != {"x64", "arm64"}:
        fail("winget: the installers are not for x64 and arm64")
    for entry in installer["Installers"]:
        name = sums.check(f"winget {entry['Architecture']}", entry["InstallerUrl"], entry["InstallerSha256"])
        zipholds(sums, name, [nested["RelativeFilePath"] for nested in entry["NestedInstallerFiles"]], "winget")


def main():
    out, version = sys.argv[1:3]
    conf = readconf(sys.argv[3] if len(sys.argv) > 3 else os.path.join(HERE, "release.conf"))
    sums = Sums(out, conf)
    folder = os.path.join(out, "manifests")
    checkhomebrew(sums, folder)
    checkscoop(sums, folder, version)
    checkwinget(sums, folder, version)
    print(f"checkmanifests: tabtools.rb, tabtools.json and winget/ parse, and name {len(sums.seen)} files of SHA256SUMS with their sums")


if __name__ == "__main__":
    main()
