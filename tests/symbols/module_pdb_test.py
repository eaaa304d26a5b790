"""Checks the module's PDB as a debugger uses it: the module names only the
PDB's file name and the PDB's GUID and age, the PDB found beside the module
turns an address in the module into the function and its file:line, and
without the PDB the same address resolves to nothing. The module carries no
symbol table and no DWARF, and stays within its size budget."""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

from driver_support import check, exit_code, show_passes

SIZE_BUDGET = 64 * 1024
# A function the module surely has, and where its definition lives.
FUNCTION = "CrashHandlerCallback"
# As GNU and as MSVC demanglers spell it.
FUNCTION_SIGNATURE = r"CrashHandlerCallback\((struct )?_EXCEPTION_POINTERS ?\*\)"
FUNCTION_SOURCE = "src/crash/entry/crash_handler.cpp"


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def pe_layout(data):
    """Image base, symbol table and the sections (name, rva) of a PE file."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0"
    _, sections, _, symbol_table, symbol_count, optional_size, _ = struct.unpack_from(
        "<HHIIIHH", data, pe + 4)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    image_base = (struct.unpack_from("<I", data, optional + 28)[0] if magic == 0x10B else
                  struct.unpack_from("<Q", data, optional + 24)[0])
    table = optional + optional_size
    found = []
    for i in range(sections):
        name, _, rva = struct.unpack_from("<8sII", data, table + 40 * i)
        found.append((name.rstrip(b"\0").decode(), rva))
    return image_base, symbol_table, symbol_count, found


def definition_line(source_root):
    with open(os.path.join(source_root, FUNCTION_SOURCE), encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if re.match(rf"\w[\w\s]*\b{FUNCTION}\(", line) and line.rstrip().endswith("{"):
                return number
    raise SystemExit(f"no definition of {FUNCTION} in {FUNCTION_SOURCE}")


def function_address(pdbutil, pdb, image_base, sections):
    """The function's address from the PDB's public symbols, mapped through the
    module's own section table."""
    publics = run(pdbutil, "dump", "--publics", pdb)
    m = re.search(rf"S_PUB32 \[[^\]]*\] `[^`]*{FUNCTION}[^`]*`\s*\n\s*flags = function, "
                  r"addr = (\d+):(\d+)", publics)
    check(m is not None, f"the PDB's public symbols hold the function {FUNCTION}")
    if m is None:
        return None
    section, offset = int(m.group(1)), int(m.group(2))
    return image_base + sections[section - 1][1] + offset


def symbolize(symbolizer, module, address):
    # Without its PDB the symbolizer reports the missing file and fails.
    out = subprocess.run([symbolizer, f"--obj={module}", hex(address)], capture_output=True,
                         text=True).stdout
    lines = out.strip().splitlines()
    return lines[0] if lines else "", lines[1] if len(lines) > 1 else ""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--module", required=True)
    parser.add_argument("--pdb", required=True)
    parser.add_argument("--source-root", required=True)
    parser.add_argument("--pdbutil", required=True)
    parser.add_argument("--symbolizer", required=True)
    parser.add_argument("--readobj", required=True)
    args = parser.parse_args()
    show_passes()

    with open(args.module, "rb") as f:
        data = f.read()
    size = len(data)
    print(f"module: {size} bytes")
    check(size < SIZE_BUDGET, f"module under {SIZE_BUDGET} bytes ({size})")
    image_base, symbol_table, symbol_count, sections = pe_layout(data)
    check(symbol_table == 0 and symbol_count == 0, "no COFF symbol table in the module")
    names = [name for name, _ in sections]
    check(not any(n.startswith((".debug", "/")) for n in names),
          f"no DWARF sections in the module: {names}")

    # The PDB is named after the module, <name>.pdb beside <name>.dll.
    module_name = os.path.basename(args.module)
    pdb_name = os.path.splitext(module_name)[0] + ".pdb"
    debug = run(args.readobj, "--coff-debug-directory", args.module)
    stored = re.search(r"PDBFileName: (.*)", debug)
    check(stored is not None and stored.group(1).strip() == pdb_name,
          f"the module stores only the PDB's file name: {stored and stored.group(1)!r}")
    summary = run(args.pdbutil, "dump", "--summary", args.pdb)
    module_guid = re.search(r"PDBGUID: (\{[0-9A-F-]+\})", debug)
    module_age = re.search(r"PDBAge: (\d+)", debug)
    pdb_guid = re.search(r"GUID: (\{[0-9A-F-]+\})", summary)
    pdb_age = re.search(r"Age: (\d+)", summary)
    check(all((module_guid, module_age, pdb_guid, pdb_age)) and
          module_guid.group(1) == pdb_guid.group(1) and module_age.group(1) == pdb_age.group(1),
          "the module names the PDB's GUID and age, as a debugger matches them")

    address = function_address(args.pdbutil, args.pdb, image_base, sections)
    line = definition_line(args.source_root)
    if address is not None:
        # The module and the PDB moved to a folder of their own: found beside
        # the module by file name, not by where it was built.
        with tempfile.TemporaryDirectory() as folder:
            module = shutil.copy(args.module, os.path.join(folder, module_name))
            shutil.copy(args.pdb, os.path.join(folder, pdb_name))
            function, where = symbolize(args.symbolizer, module, address)
            print(f"{hex(address)} -> {function} at {where}")
            check(re.fullmatch(FUNCTION_SIGNATURE, function) is not None,
                  f"the address resolves to {FUNCTION}(_EXCEPTION_POINTERS*)")
            check(re.search(rf"(^|/){re.escape(FUNCTION_SOURCE)}:{line}(:\d+)?$", where)
                  is not None, f"the address resolves to {FUNCTION_SOURCE}:{line}")
            os.remove(os.path.join(folder, pdb_name))
            function, _ = symbolize(args.symbolizer, module, address)
            check(FUNCTION not in function, f"without the PDB the address resolves to no name "
                  f"(got {function!r}): the name came from the PDB")

    return exit_code("module PDB: all checks passed")


if __name__ == "__main__":
    sys.exit(main())
