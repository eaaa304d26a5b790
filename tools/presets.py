"""The build matrix as CMakePresets.json declares it: the trees that
./build.sh builds, the test presets it runs and the Wine lanes of each (the
file's "vendor": {"orvanthel": ...}), and the table of it in
docs/building-and-testing.md, made from the same file so that the two cannot
drift apart.

  presets.py build                 the configure presets to build, in order
  presets.py tests                 each test preset to run: its name, then its lanes
  presets.py binary-dir PRESET     a configure preset's build tree
  presets.py module-trees PRESET   the presets of the trees whose modules PRESET's hosts
                                   test (its ORVANTHEL_MODULES_UNDER_TEST)
  presets.py sources PRESET...     each source file of src/ with each of the trees given
                                   (configured) that compiles it, for clang-tidy; fails
                                   when a file of src/ is compiled by none of them
  presets.py table                 the table of what ./build.sh test runs, as it should read
  presets.py check-table DOC       fails when DOC's table is not that
  presets.py write-table DOC       writes that table into DOC
"""

import json
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PRESETS = os.path.join(ROOT, "CMakePresets.json")
BEGIN = "<!-- The table below is made from CMakePresets.json by tools/presets.py. -->"
END = "<!-- End of the table made from CMakePresets.json. -->"


def load():
    with open(PRESETS, encoding="utf-8") as f:
        return json.load(f)


def _by_name(presets, kind):
    return {p["name"]: p for p in presets.get(kind, [])}


def resolved(presets, kind, name):
    """A preset with what it inherits filled in (the first parent wins, as in
    CMake), and ${sourceDir} and ${presetName} expanded."""
    table = _by_name(presets, kind)

    def merged(current):
        preset = table[current]
        parents = preset.get("inherits", [])
        parents = [parents] if isinstance(parents, str) else parents
        result = {}
        for parent in reversed(parents):
            inherited = merged(parent)
            cache = {**result.get("cacheVariables", {}), **inherited.get("cacheVariables", {})}
            result.update(inherited)
            result["cacheVariables"] = cache
        cache = {**result.get("cacheVariables", {}), **preset.get("cacheVariables", {})}
        result.update({k: v for k, v in preset.items() if k not in ("hidden", "inherits")})
        result["cacheVariables"] = cache
        return result

    def expand(value):
        if isinstance(value, str):
            return value.replace("${sourceDir}", ROOT).replace("${presetName}", name)
        if isinstance(value, dict):
            return {k: expand(v) for k, v in value.items()}
        if isinstance(value, list):
            return [expand(v) for v in value]
        return value

    return expand(merged(name))


def matrix(presets):
    return presets["vendor"]["orvanthel"]


def binary_dir(presets, name):
    return resolved(presets, "configurePresets", name)["binaryDir"]


def module_trees(presets, name):
    """The configure presets of the trees that `name` names in
    ORVANTHEL_MODULES_UNDER_TEST."""
    cache = resolved(presets, "configurePresets", name)["cacheVariables"]
    trees = [os.path.normpath(tree)
             for tree in cache.get("ORVANTHEL_MODULES_UNDER_TEST", "").split(";") if tree]
    by_dir = {os.path.normpath(binary_dir(presets, p["name"])): p["name"]
              for p in presets["configurePresets"] if not p.get("hidden")}
    missing = [tree for tree in trees if tree not in by_dir]
    if missing:
        raise SystemExit(f"{name}: no preset builds {', '.join(missing)}")
    return [by_dir[tree] for tree in trees]


def _tree(presets, name):
    return os.path.relpath(binary_dir(presets, name), ROOT)


def matrix_table(presets):
    """The table of what ./build.sh test builds and runs."""
    ci = matrix(presets)
    tests = {entry["preset"]: entry["lanes"] for entry in ci["test"]}
    # Which tree's hosts test the module of which other tree.
    tested_by = {}
    for name in ci["build"]:
        cache = resolved(presets, "configurePresets", name)["cacheVariables"]
        for tree in filter(None, cache.get("ORVANTHEL_MODULES_UNDER_TEST", "").split(";")):
            tested_by.setdefault(os.path.normpath(tree), []).append(name)
    lines = [BEGIN, "", "| Tree | What it builds | What runs there | Wine |", "|---|---|---|---|"]
    for name in ci["build"]:
        configure = resolved(presets, "configurePresets", name)
        if name in tests:
            test = resolved(presets, "testPresets", name)
            runs = test["description"]
            lanes = ", ".join({"wine8": "8", "wine10": "10"}[lane] for lane in tests[name])
        else:
            hosts = tested_by.get(os.path.normpath(configure["binaryDir"]), [])
            runs = ("nothing of its own: its module is tested by the hosts of " +
                    " and ".join(f"`{host}`" for host in hosts)) if hosts else "nothing"
            lanes = ""
        lines.append(f"| `{_tree(presets, name)}` (`{name}`) | {configure['description']} | "
                     f"{runs} | {lanes or '-'} |")
    lines += ["", "Then the release package (`package-x86` and `package-x64`, built twice, the "
              "same bytes, then tested unzipped) and the fuzzers (`fuzz`: the seeds replayed, "
              "then `FUZZ_SECONDS` of fuzzing).", "", END]
    return "\n".join(lines)


def sources(presets, names):
    """(tree, file) of every .cpp of src/ with each of the trees whose
    compile commands hold it."""
    source_root = os.path.join(ROOT, "src")
    wanted = sorted(os.path.join(folder, name) for folder, _, files in os.walk(source_root)
                    for name in files if name.endswith(".cpp"))
    found = {}
    for name in names:
        tree = binary_dir(presets, name)
        with open(os.path.join(tree, "compile_commands.json"), encoding="utf-8") as f:
            for entry in json.load(f):
                path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
                if tree not in found.setdefault(path, []):
                    found[path].append(tree)
    missing = [os.path.relpath(path, ROOT) for path in wanted if path not in found]
    if missing:
        raise SystemExit(f"compiled by none of {', '.join(names)}: {', '.join(missing)}")
    return [(tree, path) for path in wanted for tree in found[path]]


def _split_doc(text):
    start, end = text.find(BEGIN), text.find(END)
    if start < 0 or end < start:
        raise SystemExit(f"no table between {BEGIN!r} and {END!r}")
    return text[:start], text[start:end + len(END)], text[end + len(END):]


def main(argv):
    presets = load()
    command = argv[0] if argv else ""
    if command == "build" and len(argv) == 1:
        print("\n".join(matrix(presets)["build"]))
    elif command == "tests" and len(argv) == 1:
        for entry in matrix(presets)["test"]:
            print(" ".join([entry["preset"], *entry["lanes"]]))
    elif command == "binary-dir" and len(argv) == 2:
        print(binary_dir(presets, argv[1]))
    elif command == "module-trees" and len(argv) == 2:
        print("\n".join(module_trees(presets, argv[1])))
    elif command == "sources" and len(argv) >= 2:
        for tree, path in sources(presets, argv[1:]):
            print(tree, path)
    elif command == "table" and len(argv) == 1:
        print(matrix_table(presets))
    elif command in ("check-table", "write-table") and len(argv) == 2:
        with open(argv[1], encoding="utf-8") as f:
            before, table, after = _split_doc(f.read())
        wanted = matrix_table(presets)
        if command == "write-table":
            with open(argv[1], "w", encoding="utf-8") as f:
                f.write(before + wanted + after)
        elif table != wanted:
            print(f"{argv[1]}: the table of what ./build.sh test runs differs from "
                  f"CMakePresets.json; python3 tools/presets.py write-table {argv[1]} "
                  f"writes it anew. It should read:\n{wanted}", file=sys.stderr)
            return 1
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
