"""Checks the module file as the loader and a host's tools see it: a PE32
i386 DLL (x86) or a PE32+ x86-64 one (x64) that imports only KERNEL32 and
DBGHELP, exports the functions of the list of exports undecorated at their
ordinals, and carries a version resource and a manifest that asks for
asInvoker. The import and export tables come from objdump; the resources are
read straight from the file. The name and the list of exports come from a
build tree's module.json (--identity). The report process's handler built
with the module (--handler) is a windowless executable of the same
architecture that imports KERNEL32 and DBGHELP alone."""

import argparse
import os
import re
import struct
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

from driver_support import check, exit_code
from module_identity import read_identity

ALLOWED_IMPORTS = {"kernel32.dll", "dbghelp.dll"}
RT_VERSION = 16
RT_MANIFEST = 24
MANIFEST_ID_OF_A_DLL = 2  # the id the loader reads for a DLL's own manifest
VS_FIXEDFILEINFO_SIGNATURE = 0xFEEF04BD
VFT_DLL = 2


class Architecture:
    def __init__(self, objdump_format, magic, magic_name, machine, machine_name, directories):
        self.objdump_format = objdump_format
        self.magic = magic
        self.magic_name = magic_name
        self.machine = machine
        self.machine_name = machine_name
        self.directories = directories  # where the data directories start in the optional header


ARCHITECTURES = {
    "x86": Architecture("pei-i386", 0x10B, "PE32", 0x14C, "i386", 96),
    "x64": Architecture("pei-x86-64", 0x20B, "PE32+", 0x8664, "x86-64", 112),
}


# --- objdump -p -----------------------------------------------------------------

def check_headers(dump, arch):
    check(re.search(rf"file format {re.escape(arch.objdump_format)}(\s|$)", dump) is not None,
          f"objdump: file format {arch.objdump_format}")
    check(re.search(rf"^Magic\s+{arch.magic:04x}\s+\({re.escape(arch.magic_name)}\)", dump,
                    re.M) is not None, f"{arch.magic_name} optional header")
    characteristics = re.search(r"^Characteristics 0x[0-9a-f]+\n((?:\t.*\n)+)", dump, re.M)
    check(characteristics is not None and "\tDLL\n" in characteristics.group(1),
          "the DLL characteristic is set")


def check_imports(dump):
    names = re.findall(r"^\s*DLL Name: (\S+)", dump, re.M)
    print("imports:", ", ".join(names))
    lowered = [n.lower() for n in names]
    check(len(lowered) == len(set(lowered)), f"each DLL imported once: {names}")
    check(set(lowered) == ALLOWED_IMPORTS,
          f"imports exactly KERNEL32.dll and DBGHELP.dll, found {names}")


def check_handler(objdump, path, arch, name):
    """The report process's handler beside the module: an executable of the
    same architecture, windowless, that imports KERNEL32 and DBGHELP alone
    (WinHTTP, for uploads, it loads once it uploads) and exports nothing."""
    check(os.path.basename(path) == name, f"the handler is named {name}")
    print(f"handler size: {os.path.getsize(path)} bytes")
    dump = subprocess.run([objdump, "-p", path], capture_output=True, text=True,
                          check=True).stdout
    check(re.search(rf"file format {re.escape(arch.objdump_format)}(\s|$)", dump) is not None,
          f"handler: file format {arch.objdump_format}")
    characteristics = re.search(r"^Characteristics 0x[0-9a-f]+\n((?:\t.*\n)+)", dump, re.M)
    check(characteristics is not None and "\tDLL\n" not in characteristics.group(1) and
          "executable" in characteristics.group(1), "handler: an executable, not a DLL")
    check(re.search(r"^Subsystem\s+00000002", dump, re.M) is not None,
          "handler: the Windows subsystem (no console)")
    names = [n.lower() for n in re.findall(r"^\s*DLL Name: (\S+)", dump, re.M)]
    check(sorted(names) == sorted(ALLOWED_IMPORTS), f"handler: imports {names}")
    functions = re.findall(r"^\s+[0-9a-f]+\s+\d+\s+(\w+)$", dump, re.M)
    print(f"handler imports ({len(functions)}): {', '.join(functions)}")
    check("Export Address Table" not in dump, "handler: exports nothing")


def check_exports(dump, exports):
    """`exports`: {name: ordinal} of the list, whose ordinals rise from 1; one
    left out is held back, and nothing may be exported there."""
    base = re.search(r"^Ordinal Base\s+(\d+)", dump, re.M)
    check(base is not None, "an export table with an ordinal base")
    if base is None:
        return
    base = int(base.group(1))
    addresses = re.search(r"^Export Address Table -- Ordinal Base \d+\n((?:\t.*\n)+)", dump, re.M)
    names = re.search(r"^\[Ordinal/Name Pointer\] Table\n((?:\t.*\n)+)", dump, re.M)
    check(addresses is not None and names is not None, "export address and name tables")
    if addresses is None or names is None:
        return
    rvas = {}
    for line in addresses.group(1).splitlines():
        m = re.match(r"\s*\[\s*\d+\] \+base\[\s*(\d+)\]\s+([0-9a-f]+) Export RVA$", line)
        check(m is not None, f"a plain export, not a forwarder: {line.strip()}")
        if m:
            rvas[int(m.group(1))] = int(m.group(2), 16)
    found = {}
    for line in names.group(1).splitlines():
        m = re.match(r"\s*\[\s*(\d+)\] (\S+)$", line)
        if m:
            found[m.group(2)] = int(m.group(1)) + base
    print("exports:", ", ".join(f"{n}@{o}" for n, o in sorted(found.items(), key=lambda x: x[1])))
    count = len(exports)
    ordinals = sorted(exports.values())
    check(found == exports, f"the {count} undecorated names at the ordinals of the list "
          f"{exports}, found {found}")
    # An ordinal held back is an empty slot of the address table (RVA 0).
    exported = sorted(o for o, rva in rvas.items() if rva != 0)
    check(exported == ordinals, f"exactly the ordinals {ordinals} exist, found {exported}")
    # Each export is an entry point of its own (the ANSI setters are no
    # aliases of the UTF-16 ones).
    check(len({rvas[o] for o in exported}) == count, f"{count} distinct entry points: {rvas}")


# --- the resource section, read from the file ---------------------------------

class PeImage:
    def __init__(self, data, arch):
        self.data = data
        (pe_offset,) = struct.unpack_from("<I", data, 0x3C)
        check(data[:2] == b"MZ" and data[pe_offset:pe_offset + 4] == b"PE\0\0", "PE signature")
        self.machine, sections, _, _, _, optional_size, _ = struct.unpack_from(
            "<HHIIIHH", data, pe_offset + 4)
        optional = pe_offset + 24
        (self.magic,) = struct.unpack_from("<H", data, optional)
        # Data directory 2 of the optional header: the resources.
        self.resource_rva, self.resource_size = struct.unpack_from(
            "<II", data, optional + arch.directories + 2 * 8)
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            _, virtual_size, rva, raw_size, raw_offset = struct.unpack_from(
                "<8sIIII", data, table + 40 * i)
            self.sections.append((rva, max(virtual_size, raw_size), raw_offset))

    def offset(self, rva):
        for start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError(f"rva {rva:#x} lies in no section")

    def resources(self):
        """{(type, id): bytes} of every leaf of the resource tree (first language)."""
        root = self.offset(self.resource_rva)
        leaves = {}

        def entries(directory):
            named, numbered = struct.unpack_from("<HH", self.data, directory + 12)
            for i in range(named + numbered):
                name, value = struct.unpack_from("<II", self.data, directory + 16 + 8 * i)
                yield name, value

        for type_id, type_value in entries(root):
            for res_id, id_value in entries(root + (type_value & 0x7FFFFFFF)):
                for _, language_value in entries(root + (id_value & 0x7FFFFFFF)):
                    rva, size = struct.unpack_from("<II", self.data, root + language_value)
                    start = self.offset(rva)
                    leaves.setdefault((type_id, res_id), self.data[start:start + size])
        return leaves


def check_version(version, identity):
    # VS_VERSIONINFO: a header, the key "VS_VERSION_INFO", then VS_FIXEDFILEINFO.
    key = "VS_VERSION_INFO".encode("utf-16-le")
    check(version[6:6 + len(key)] == key, "the version resource starts with VS_VERSION_INFO")
    at = version.find(struct.pack("<I", VS_FIXEDFILEINFO_SIGNATURE))
    check(at > 0, "the version resource holds a VS_FIXEDFILEINFO")
    if at <= 0:
        return
    fields = struct.unpack_from("<13I", version, at)
    file_ms, file_ls, file_type = fields[2], fields[3], fields[9]
    file_version = f"{file_ms >> 16}.{file_ms & 0xFFFF}.{file_ls >> 16}.{file_ls & 0xFFFF}"
    print(f"file version: {file_version}")
    check(file_version == f"{identity.version}.0",
          f"the file version is the project's {identity.version}.0, found {file_version}")
    check(file_type == VFT_DLL, f"the version resource names a DLL (file type {file_type})")
    original = _string_value(version, "OriginalFilename")
    check(original == identity.file_name, f"OriginalFilename is the module's name "
          f"{identity.file_name}, found {original!r}")


def _string_value(version, key):
    """The value of a StringFileInfo string, found by its key."""
    marker = (key + "\0").encode("utf-16-le")
    at = version.find(marker)
    if at < 0:
        return None
    at += len(marker)
    at += (4 - at % 4) % 4  # values start on a 32-bit boundary
    end = at
    while end + 1 < len(version) and version[end:end + 2] != b"\0\0":
        end += 2
    return version[at:end].decode("utf-16-le")


def check_manifest(manifest):
    text = manifest.decode("utf-8-sig")
    tree = ElementTree.fromstring(text)
    levels = [element.get("level") for element in tree.iter()
              if element.tag.endswith("requestedExecutionLevel")]
    check(levels == ["asInvoker"], f"the manifest requests asInvoker, found {levels}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--arch", required=True, choices=sorted(ARCHITECTURES))
    parser.add_argument("--identity", required=True,
                        help="a build tree's module.json, for the name and the list of exports")
    parser.add_argument("--handler", required=True, help="the handler built with the module")
    args = parser.parse_args()
    arch = ARCHITECTURES[args.arch]
    identity = read_identity(args.identity)
    module_name = identity.file_name

    check(os.path.basename(args.module) == module_name, f"the file is named {module_name}")
    print(f"module size: {os.path.getsize(args.module)} bytes")
    dump = subprocess.run([args.objdump, "-p", args.module], capture_output=True, text=True,
                          check=True).stdout
    check_headers(dump, arch)
    check_imports(dump)
    check_exports(dump, {export.name: export.ordinal for export in identity.exports})
    check_handler(args.objdump, args.handler, arch, identity.handler_name)

    with open(args.module, "rb") as f:
        image = PeImage(f.read(), arch)
    check(image.machine == arch.machine,
          f"machine {arch.machine_name} ({arch.machine:#x}), found {image.machine:#x}")
    check(image.magic == arch.magic,
          f"{arch.magic_name} optional header magic ({arch.magic:#x}), found {image.magic:#x}")
    check(image.resource_rva != 0, "a resource directory")
    if image.resource_rva:
        resources = image.resources()
        print("resources:", ", ".join(f"type {t} id {i}" for t, i in sorted(resources)))
        versions = [data for (t, _), data in resources.items() if t == RT_VERSION]
        check(len(versions) == 1, "one version resource")
        if versions:
            check_version(versions[0], identity)
        manifest = resources.get((RT_MANIFEST, MANIFEST_ID_OF_A_DLL))
        check(manifest is not None, "a manifest resource with id 2")
        if manifest is not None:
            check_manifest(manifest)

    return exit_code("module file: all checks passed")


if __name__ == "__main__":
    sys.exit(main())
