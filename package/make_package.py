"""Makes the release zip from a prefix into which the x86 and the x64 trees
were both installed (`cmake --install`): the modules with their PDBs, the
report process's handlers and the import libraries under bin/<arch>/ and
lib/<arch>/, the header, the CMake
package config that picks the host's bitness; to which it adds the .NET
layout runtimes/win-<arch>/native/, the user-facing pages of docs/, the
package README and SHA256SUMS.

The zip is reproducible: entries sorted, every time stamp the same fixed one,
the same permissions, the same compression; the binaries themselves carry no
time stamps (the build links them with /Brepro)."""

import argparse
import hashlib
import json
import os
import re
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
DOCS = os.path.join(os.path.dirname(HERE), "docs")
ARCHES = ("x86", "x64")
FIXED_TIME = (1980, 1, 1, 0, 0, 0)  # the earliest a zip can hold
# The pages of docs/ that a host's author needs, shipped in docs/ of the zip;
# the rest (building, testing, the internals, the benchmarks) stay in the
# source repository.
USER_PAGES = ("behaviour.md", "record-and-dump.md", "reports.md", "report-thread.md",
              "report-process.md", "upload.md", "dotnet.md", "package.md")
LINK = re.compile(r"\[([^\]]+)\]\(([^)#\s]+)(#[^)\s]*)?\)")


def shipped_page(text):
    """A page as the zip holds it: a link to another shipped page stays; a
    link to what stays in the repository becomes its path there, in words,
    so that no link in the zip leads nowhere."""
    def relink(match):
        label, target = match.group(1), match.group(2)
        if re.match(r"[a-z]+:", target) or target in USER_PAGES:
            return match.group(0)
        where = os.path.normpath(os.path.join("docs", target)).replace(os.sep, "/")
        plain = label.strip("`").rstrip("/")
        if plain in (target.rstrip("/"), where, os.path.basename(target.rstrip("/"))):
            return f"`{where}` in the source repository"
        return f"{label} (`{where}` in the source repository)"
    return LINK.sub(relink, text)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def contents(prefix, name, version):
    """Path in the package -> the bytes it holds."""
    files = {}
    for folder, _, names in os.walk(prefix):
        for file_name in names:
            full = os.path.join(folder, file_name)
            files[os.path.relpath(full, prefix).replace(os.sep, "/")] = read(full)
    for arch in ARCHES:
        for suffix in (".dll", ".pdb", ".lib", ".Handler.exe"):
            where = "lib" if suffix == ".lib" else "bin"
            if f"{where}/{arch}/{name}{suffix}" not in files:
                raise SystemExit(f"{prefix}: no {where}/{arch}/{name}{suffix}")
        for suffix in (".dll", ".pdb", ".Handler.exe"):
            native = f"runtimes/win-{arch}/native/{name}{suffix}"
            files[native] = files[f"bin/{arch}/{name}{suffix}"]
    for page in USER_PAGES:
        text = read(os.path.join(DOCS, page)).decode("utf-8")
        files[f"docs/{page}"] = shipped_page(text).encode("utf-8")
    readme = read(os.path.join(HERE, "README.md")).decode("utf-8")
    files["README.md"] = readme.replace("@VERSION@", version).encode("utf-8")
    files["SHA256SUMS"] = "".join(f"{hashlib.sha256(data).hexdigest()}  {path}\n"
                                  for path, data in sorted(files.items())).encode("ascii")
    return files


def write_zip(path, top, files):
    with zipfile.ZipFile(path, "w") as archive:
        for entry in sorted(files):
            info = zipfile.ZipInfo(f"{top}/{entry}", date_time=FIXED_TIME)
            info.create_system = 3  # Unix, so that the permissions below are read
            info.external_attr = 0o644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, files[entry], compresslevel=9)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--prefix", required=True, help="where both trees were installed")
    parser.add_argument("--out", required=True, help="folder for the zip")
    parser.add_argument("--identity", required=True,
                        help="a package tree's module.json: the module's name and version")
    args = parser.parse_args()
    with open(args.identity, encoding="utf-8") as f:
        identity = json.load(f)
    name, version = identity["name"], identity["version"]
    files = contents(args.prefix, name, version)
    top = f"{name}-{version}"
    os.makedirs(args.out, exist_ok=True)
    path = os.path.join(args.out, f"{top}.zip")
    write_zip(path + ".partial", top, files)
    os.replace(path + ".partial", path)
    print(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
