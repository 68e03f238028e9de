"""The package-manager manifests of a release, made from its SHA256SUMS and packaging/release.conf
into OUT/manifests: a Homebrew formula for a tap (tabtools.rb), a Scoop manifest (tabtools.json)
and the three winget manifests (winget/).

    python3 manifests.py RELEASE.CONF OUT VERSION
"""

import json
import os
import sys

IDENTIFIER = "tabtools.tabtools"  # winget's Publisher.Package
SUMMARY = "Convert a map table into its mac form and insert it into a file"


def readconf(name):
    conf = {}
    with open(name) as lines:
        for line in lines:
            line = line.strip()
            if line and not line.startswith("#"):
                key, _, value = line.partition("=")
                conf[key] = value
    return conf


def readsums(name):
    sums = {}
    with open(name) as lines:
        for line in lines:
            digest, _, file = line.rstrip("\n").partition("  ")
            sums[file] = digest
    return sums


class Release:
    def __init__(self, conf, sums, version):
        self.conf, self.sums, self.version = conf, sums, version

    def file(self, kind):
        return f"tabtools-{self.version}-{kind}"

    def url(self, name, version=None):
        pattern = self.conf["download"]
        return pattern.replace("{version}", version or self.version).replace("{file}", name)

    def sha(self, name):
        return self.sums[name]


def homebrew(release):
    mac, x86, arm = (release.file(kind) + ".tar.gz" for kind in ("universal-macos", "x86_64-linux", "aarch64-linux"))

    def source(name, indent):
        pad = " " * indent
        return f'{pad}url "{release.url(name)}"\n{pad}sha256 "{release.sha(name)}"\n'

    return f'''# Homebrew formula of tabtools, for a tap. Made by packaging/manifests.py.
class Tabtools < Formula
  desc "{SUMMARY}"
  homepage "{release.conf["homepage"]}"
  version "{release.version}"
  license "{release.conf["license"]}"

  on_macos do
{source(mac, 4)}  end

  on_linux do
    on_intel do
{source(x86, 6)}    end
    on_arm do
{source(arm, 6)}    end
  end

  def install
    if OS.mac?
      bin.install "tabcraft", "tabgraft"
      man1.install "man/tabcraft.1", "man/tabgraft.1"
    else
      bin.install "bin/tabcraft", "bin/tabgraft"
      man1.install "share/man/man1/tabcraft.1", "share/man/man1/tabgraft.1"
    end
  end

  test do
    # 95 records of 200 bytes, the field at offset 64 of each "01 02 03 04".
    record = "map record".ljust(64, " ") + "\\x01\\x02\\x03\\x04" + " " * 132
    (testpath/"maps.dat").binwrite(record * 95)
    assert_equal "File converted.", shell_output("#{{bin}}/tabcraft").strip
    assert_equal 18715, File.size(testpath/"maps.dat.mac.0")
    assert_equal "\\x04\\x03\\x02\\x01".b, File.binread(testpath/"maps.dat.mac.0", 4, 64)
  end
end
'''


def scoop(release):
    def arch(kind, version="$version"):
        top = f"tabtools-{version}-{kind}"
        return top, f"{top}.zip"

    def entry(kind):
        top, name = arch(kind, release.version)
        return {"url": release.url(name), "hash": release.sha(name), "extract_dir": top}

    def template(kind):
        top, name = arch(kind)
        return {"url": release.url(name, "$version"), "extract_dir": top}

    manifest = {
        "version": release.version,
        "description": SUMMARY,
        "homepage": release.conf["homepage"],
        "license": release.conf["license"],
        "architecture": {"64bit": entry("x86_64-windows"), "arm64": entry("aarch64-windows")},
        "bin": ["tabcraft.exe", "tabgraft.exe"],
        "checkver": {"url": release.conf["releases"], "regex": r"tabtools-([\d.]+)-x86_64-windows\.zip"},
        "autoupdate": {"architecture": {"64bit": template("x86_64-windows"), "arm64": template("aarch64-windows")}},
    }
    return json.dumps(manifest, indent=4) + "\n"


def quoted(text):
    return json.dumps(text)  # a JSON string is a YAML string too


def winget(release):
    head = f"PackageIdentifier: {IDENTIFIER}\nPackageVersion: {quoted(release.version)}\n"
    version = head + "DefaultLocale: en-US\nManifestType: version\nManifestVersion: 1.6.0\n"
    installers = ""
    for arch, kind in (("x64", "x86_64-windows"), ("arm64", "aarch64-windows")):
        top = release.file(kind)
        craft, graft = quoted(top + "\\tabcraft.exe"), quoted(top + "\\tabgraft.exe")
        installers += f"""  - Architecture: {arch}
    InstallerUrl: {quoted(release.url(top + ".zip"))}
    InstallerSha256: {release.sha(top + ".zip").upper()}
    NestedInstallerFiles:
      - RelativeFilePath: {craft}
        PortableCommandAlias: tabcraft
      - RelativeFilePath: {graft}
        PortableCommandAlias: tabgraft
"""
    installer = (head + "InstallerType: zip\nNestedInstallerType: portable\nInstallers:\n" + installers +
                 "ManifestType: installer\nManifestVersion: 1.6.0\n")
    locale = head + f"""PackageLocale: en-US
Publisher: {quoted(release.conf["publisher"])}
PackageName: tabtools
PackageUrl: {quoted(release.conf["homepage"])}
License: {quoted(release.conf["license"])}
ShortDescription: {quoted(SUMMARY)}
Moniker: tabtools
Tags:
  - maps
ManifestType: defaultLocale
ManifestVersion: 1.6.0
"""
    return {f"{IDENTIFIER}.yaml": version, f"{IDENTIFIER}.installer.yaml": installer,
            f"{IDENTIFIER}.locale.en-US.yaml": locale}


def main():
    conf, out, version = sys.argv[1:4]
    release = Release(readconf(conf), readsums(os.path.join(out, "SHA256SUMS")), version)
    folder = os.path.join(out, "manifests")
    os.makedirs(os.path.join(folder, "winget"), exist_ok=True)
    files = {"tabtools.rb": homebrew(release), "tabtools.json": scoop(release)}
    files.update({os.path.join("winget", name): text for name, text in winget(release).items()})
    for name, text in files.items():
        with open(os.path.join(folder, name), "w") as manifest:
            manifest.write(text)


if __name__ == "__main__":
    main()
