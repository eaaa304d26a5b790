"""The module that a build tree makes, as the tree describes it in
<tree>/module.json (cmake/module-description.cmake): its name and version,
written once in the top CMakeLists.txt; its toolchain and architecture;
where the module, the report process's handler, its import library and its
PDB are; and its exports, from
the one list src/api/exports.list.

Run as a program it serves the shell scripts:
  module_identity.py TREE FIELD     prints that field of TREE/module.json
"""

import json
import os
import sys
from typing import NamedTuple


class Export(NamedTuple):
    name: str
    ordinal: int
    argument_bytes: int


class ModuleIdentity(NamedTuple):
    name: str  # the module's name: <name>.dll, <name>.lib, <name>.pdb, <name>.h
    version: str
    toolchain: str  # gcc, clang or msvc
    arch: str  # x86 or x64
    module: str  # path of the module built
    handler: str  # path of the report process's handler built beside it
    import_library: str
    pdb: str  # empty when the toolchain writes none
    exports: tuple

    @property
    def file_name(self):
        return f"{self.name}.dll"

    @property
    def handler_name(self):
        return f"{self.name}.Handler.exe"

    @property
    def pdb_name(self):
        return f"{self.name}.pdb"

    @property
    def header_name(self):
        return f"{self.name}.h"


def read_identity(path):
    """The identity in a module.json, or in the one of a build tree when
    `path` is a folder."""
    if os.path.isdir(path):
        path = os.path.join(path, "module.json")
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    data["exports"] = tuple(Export(**export) for export in data["exports"])
    return ModuleIdentity(**data)


def main(argv):
    if len(argv) == 2:
        identity = read_identity(argv[0])
        if argv[1] in ModuleIdentity._fields or hasattr(ModuleIdentity, argv[1]):
            print(getattr(identity, argv[1]))
            return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
