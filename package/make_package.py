"""Makes the release zip from the two clang-built module trees: the module,
its PDB and import library for x86 and x64, the header, the CMake package
config, the .NET runtimes/ layout, the package README and SHA256SUMS.

The zip is reproducible: entries sorted, every time stamp the same fixed one,
the same permissions, the same compression; the binaries themselves carry no
time stamps (the build links them with /Brepro)."""

import argparse
import hashlib
import os
import re
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
NAME = "Quendrix.Orvanthel.Framework.Native"
PACKAGE = "QuendrixOrvanthelNative"
FIXED_TIME = (1980, 1, 1, 0, 0, 0)  # the earliest a zip can hold


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        m = re.search(r"project\(\w+ VERSION (\d+)\.(\d+)\.(\d+)", f.read())
    return m.group(1), ".".join(m.groups())


def contents(trees):
    """Path in the package -> the bytes it holds."""
    major, version = project_version()
    files = {}

    def read(path):
        with open(path, "rb") as f:
            return f.read()

    files[f"include/{NAME}.h"] = read(os.path.join(ROOT, "include", f"{NAME}.h"))
    for arch, tree in trees.items():
        module = read(os.path.join(tree, f"{NAME}.dll"))
        pdb = read(os.path.join(tree, f"{NAME}.pdb"))
        files[f"{arch}/bin/{NAME}.dll"] = module
        files[f"{arch}/bin/{NAME}.pdb"] = pdb
        files[f"{arch}/lib/{NAME}.lib"] = read(os.path.join(tree, f"{NAME}.lib"))
        files[f"runtimes/win-{arch}/native/{NAME}.dll"] = module
        files[f"runtimes/win-{arch}/native/{NAME}.pdb"] = pdb
    config = f"lib/cmake/{PACKAGE}"
    files[f"{config}/{PACKAGE}Config.cmake"] = read(os.path.join(HERE, f"{PACKAGE}Config.cmake"))
    template = read(os.path.join(HERE, f"{PACKAGE}ConfigVersion.cmake.in")).decode("utf-8")
    files[f"{config}/{PACKAGE}ConfigVersion.cmake"] = (
        template.replace("@VERSION@", version).replace("@MAJOR@", major).encode("utf-8"))
    readme = read(os.path.join(HERE, "README.md")).decode("utf-8")
    files["README.md"] = readme.replace("@VERSION@", version).encode("utf-8")
    sums = "".join(f"{hashlib.sha256(data).hexdigest()}  {path}\n"
                   for path, data in sorted(files.items()))
    files["SHA256SUMS"] = sums.encode("ascii")
    return version, files


def write_zip(path, top, files):
    with zipfile.ZipFile(path, "w") as archive:
        for name in sorted(files):
            info = zipfile.ZipInfo(f"{top}/{name}", date_time=FIXED_TIME)
            info.create_system = 3  # Unix, so that the permissions below are read
            info.external_attr = 0o644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, files[name], compresslevel=9)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--x86", required=True, help="folder of the x86 module, PDB and .lib")
    parser.add_argument("--x64", required=True, help="folder of the x64 module, PDB and .lib")
    parser.add_argument("--out", required=True, help="folder for the zip")
    args = parser.parse_args()
    version, files = contents({"x86": args.x86, "x64": args.x64})
    top = f"{NAME}-{version}"
    os.makedirs(args.out, exist_ok=True)
    path = os.path.join(args.out, f"{top}.zip")
    write_zip(path + ".partial", top, files)
    os.replace(path + ".partial", path)
    print(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
