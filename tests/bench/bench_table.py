#!/usr/bin/env python3
"""Turns the raw benchmark output into one table.

Every timed figure is a ratio of two things measured side by side in one run,
round by round: the ratio is taken per round, and the table shows the median
over the rounds with the spread (25th to 75th percentile) beside it.

Inputs: the JSON of pure_bench (Google Benchmark, with repetitions), the lines
that bench_host printed under Wine, the compiler's stack-usage and call-graph
files of the module's sources, and the module itself.
"""
import argparse
import json
import os
import re
import statistics
import sys
from collections import defaultdict

ROOT_FUNCTION = "CrashHandlerCallback"


def quantile(values, q):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    position = (len(ordered) - 1) * q
    low = int(position)
    high = min(low + 1, len(ordered) - 1)
    return ordered[low] + (ordered[high] - ordered[low]) * (position - low)


def summary(values):
    """(median, p25, p75, count) of the per-round values."""
    return (statistics.median(values), quantile(values, 0.25), quantile(values, 0.75),
            len(values))


def ratios(numerators, denominators):
    """Per-round ratios of two dicts keyed by round."""
    return [numerators[k] / denominators[k] for k in sorted(numerators) if k in denominators]


# --- Google Benchmark -----------------------------------------------------------


def load_pure(path):
    """{benchmark name: {repetition: ns per iteration}} and {name: codes per iteration}."""
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    times = defaultdict(dict)
    codes = {}
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
    for run in data["benchmarks"]:
        if run.get("run_type") != "iteration" or run.get("error_occurred"):
            continue
        name = run["run_name"]
        times[name][run.get("repetition_index", 0)] = run["real_time"] * scale[run["time_unit"]]
        if "codes" in run:
            codes[name] = run["codes"]
    return times, codes


# --- bench_host -------------------------------------------------------------------


def load_wine(paths):
    ignored = defaultdict(dict)
    report = defaultdict(dict)
    growth = defaultdict(list)
    for path in paths:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                fields = line.rstrip("\r\n").split("\t")
                if fields[0] == "ignored" and len(fields) == 4:
                    ignored[fields[2]][int(fields[1])] = float(fields[3])
                elif fields[0] == "report" and len(fields) == 4:
                    report[fields[2]][int(fields[1])] = float(fields[3])
                elif fields[0] == "growth" and len(fields) == 7:
                    key = (int(fields[1]), int(fields[2]), int(fields[3]))
                    growth[key].append((float(fields[5]), int(fields[6])))
    return ignored, report, growth


# --- Stack use along the report path ------------------------------------------------

NODE = re.compile(r'node: \{ title: "([^"]+)" label: "([^"]*)"')
EDGE = re.compile(r'edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"')
SU_LINE = re.compile(r"^(.*?:\d+:\d+):(.*)\t(\d+)\t(\S+)$")


def stack_path(directory):
    """The deepest chain of our own frames from the handler, from the compiler's
    call graph (.ci) and stack usage (.su) files: [(function, bytes, kind)]."""
    su = {}
    ci_files = []
    for folder, _, files in os.walk(directory):
        for name in files:
            path = os.path.join(folder, name)
            if name.endswith(".su"):
                with open(path, encoding="utf-8", errors="replace") as f:
                    for line in f:
                        match = SU_LINE.match(line.rstrip("\n"))
                        if match:
                            su[(match.group(1), match.group(2))] = (int(match.group(3)),
                                                                    match.group(4))
            elif name.endswith(".ci"):
                ci_files.append(path)
    if not su or not ci_files:
        raise RuntimeError(f"no stack-usage output under {directory}")

    frames = {}  # title -> (pretty name, bytes, kind) for functions defined here
    calls = defaultdict(set)
    for path in ci_files:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for title, label in NODE.findall(text):
            parts = label.split("\\n")
            if len(parts) >= 3 and parts[2].endswith(")"):
                # A definition: the compiler's own stack-usage line for it.
                size = su.get((parts[1], parts[0]))
                if size is None:
                    raise RuntimeError(f"no stack-usage line for {parts[0]} at {parts[1]}")
                frames[title] = (f"{mangled_name(title)} {parts[0]}", size[0], size[1])
        for source, target in EDGE.findall(text):
            calls[source].add(target)

    roots = [t for t, (pretty, _, _) in frames.items() if pretty.split()[0] == ROOT_FUNCTION]
    if len(roots) != 1:
        raise RuntimeError(f"expected one {ROOT_FUNCTION}, found {len(roots)}")

    best = {}

    def deepest(title, seen):
        if title in best:
            return best[title]
        chain_below = []
        for callee in calls.get(title, ()):
            if callee in frames and callee not in seen:  # platform frames are not ours
                below = deepest(callee, seen | {callee})
                if sum(f[1] for f in below) > sum(f[1] for f in chain_below):
                    chain_below = below
        best[title] = [frames[title]] + chain_below
        return best[title]

    path = deepest(roots[0], {roots[0]})
    # A bound that holds both fixed buffers at once: the handler's frame plus
    # the deepest chain under each function it calls.
    stacked = frames[roots[0]][1] + sum(
        sum(f[1] for f in deepest(callee, {roots[0], callee}))
        for callee in calls.get(roots[0], ()) if callee in frames)
    return path, stacked


def mangled_name(title):
    """The function's own identifier from its mangled name (GCC's readable
    names lose everything before a '::')."""
    if ":_Z" in title:  # a local function, titled with its file
        title = title[title.rindex(":_Z") + 1:]
    rest = title[3:] if title.startswith("_ZN") else title[2:]
    name = title
    while rest and rest[0].isdigit():
        length = int(re.match(r"\d+", rest).group(0))
        digits = len(str(length))
        name = rest[digits:digits + length]
        rest = rest[digits + length:]
        if not title.startswith("_ZN"):
            break
    return name


def short_name(pretty):
    name = pretty.split()[0]
    match = re.search(r"\[with Unit = (\w+)", pretty)
    return f"{name}<{match.group(1)}>" if match else name


# --- The table ------------------------------------------------------------------------


class Table:
    def __init__(self):
        self.rows = []

    def ratio(self, figure, values, target, context):
        if not values:
            self.rows.append((figure, "n/a", "", target, "no data", ""))
            return
        median, low, high, count = summary(values)
        verdict = ""
        if target:
            limit = float(target.split()[-1])
            verdict = "met" if median <= limit else "MISSED"
        self.rows.append((figure, f"{median:.3f}", f"{low:.3f}-{high:.3f} (n={count})", target,
                          context, verdict))

    def value(self, figure, text, spread, target, context, verdict=""):
        self.rows.append((figure, text, spread, target, context, verdict))

    def render(self):
        header = ("Figure", "Median", "Spread p25-p75", "Target", "Context", "")
        widths = [max(len(str(r[i])) for r in self.rows + [header]) for i in range(6)]

        def line(row):
            return "| " + " | ".join(str(c).ljust(w) for c, w in zip(row, widths)) + " |"

        out = [line(header), "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
        out += [line(r) for r in self.rows]
        return "\n".join(out)


def ns_text(ns):
    if ns >= 1e9:
        return f"{ns / 1e9:.2f} s"
    if ns >= 1e6:
        return f"{ns / 1e6:.1f} ms"
    if ns >= 1e3:
        return f"{ns / 1e3:.1f} us"
    return f"{ns:.1f} ns"


def median_of(values_by_round):
    return statistics.median(values_by_round.values()) if values_by_round else float("nan")


def build(args):
    table = Table()

    # 1. Ignored exceptions under Wine.
    if args.wine:
        ignored, report, growth = load_wine(args.wine)
    else:
        ignored, report, growth = {}, {}, {}
    armed, empty, none = (ignored.get(k, {}) for k in ("armed", "empty", "none"))
    context = (f"per raise: armed {ns_text(median_of(armed))}, empty first handler "
               f"{ns_text(median_of(empty))}, none {ns_text(median_of(none))}")
    table.ratio("1a ignored 0xE06D7363: armed / empty first handler", ratios(armed, empty),
                "<= 1.02", context)
    table.ratio("1b ignored: armed / no first handler", ratios(armed, none), "", "")
    table.ratio("1c ignored: empty first handler / none", ratios(empty, none), "",
                "what any first handler costs under Wine")

    # 2 and 3. The pure parts natively.
    if args.pure:
        times, codes = load_pure(args.pure)

        def per_call(name):
            return {k: v / codes.get(name, 1) for k, v in times.get(name, {}).items()}

        for mix, label in (("Mix", "mix of ignored and recorded codes"),
                           ("Throws", "0xE06D7363 only")):
            ours = per_call(f"BM_Filter_{mix}")
            base = per_call(f"BM_Baseline_{mix}")
            table.ratio(f"2 filter per call, {label}: ours / one comparison", ratios(ours, base),
                        "", f"ours {ns_text(median_of(ours))}/call, "
                        f"one comparison {ns_text(median_of(base))}/call")
            for form, text in (("Switch", "switch search tree"), ("SortedTable", "sorted table"),
                               ("EveryComparison", "chain of every comparison")):
                other = per_call(f"BM_{form}_{mix}")
                if other:
                    table.ratio(f"2 filter, {label}: {text} / ours", ratios(other, ours), "",
                                f"{ns_text(median_of(other))}/call")
        for name, ours_name, crt_name, crt in (
                ("3a FormatCrashRecord / snprintf", "BM_Record_Ours", "BM_Record_Snprintf",
                 "snprintf"),
                ("3b BuildDumpFileName / swprintf", "BM_DumpName_Ours", "BM_DumpName_Swprintf",
                 "swprintf")):
            ours = times.get(ours_name, {})
            other = times.get(crt_name, {})
            table.ratio(name, ratios(ours, other), "<= 1.0",
                        f"ours {ns_text(median_of(ours))}, {crt} {ns_text(median_of(other))}")

    # 4. A recorded exception against the platform calls it makes.
    for variant, figure, target in (("log", "4a log only (dump dir missing) / floor", "<= 1.10"),
                                    ("dump", "4b whole report, dump type 0 / floor", "<= 1.05")):
        module, floor = report.get(f"{variant}-module", {}), report.get(f"{variant}-floor", {})
        table.ratio(figure, ratios(module, floor), target,
                    f"per exception: recorder {ns_text(median_of(module))}, "
                    f"floor {ns_text(median_of(floor))}")

    # 5. How a whole report grows with the process.
    for (dump_type, threads, heap), runs in sorted(growth.items(), key=lambda x: (x[0][0], x[0][2],
                                                                                   x[0][1])):
        times_ns = [r[0] for r in runs]
        size = statistics.median(r[1] for r in runs)
        spread = (f"{ns_text(min(times_ns))}-{ns_text(max(times_ns))} (n={len(runs)})"
                  if len(runs) > 1 else "(n=1)")
        plural = "s" if threads != 1 else ""
        table.value(f"5 report, dump type {dump_type}, {threads} thread{plural}, {heap} MiB heap",
                    ns_text(statistics.median(times_ns)), spread, "",
                    f"dump file {size / 2**20:.2f} MiB")

    # 6. Memory.
    if args.stack:
        path, stacked = stack_path(args.stack)
        total = sum(f[1] for f in path)
        kinds = {f[2] for f in path}
        chain = " > ".join(f"{short_name(f[0])} {f[1]}" for f in path)
        table.value("6a stack of our frames, deepest path from the handler", f"{total} B",
                    "", "< 4096 B", chain + ("" if kinds == {"static"} else f" ({kinds})"),
                    "met" if total < 4096 and kinds == {"static"} else "MISSED")
        table.value("6a' stack bound: the handler and every callee's deepest chain at once",
                    f"{stacked} B", "", "< 4096 B", "both writers, so both fixed buffers",
                    "met" if stacked < 4096 else "MISSED")
    if args.module:
        size = os.path.getsize(args.module)
        table.value("6b module file size", f"{size} B", "", "< 49152 B",
                    os.path.basename(args.module), "met" if size < 49152 else "MISSED")
    return table


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--pure", help="pure_bench JSON output")
    parser.add_argument("--wine", action="append", help="bench_host output (repeatable)")
    parser.add_argument("--stack", help="build dir with the module's .su and .ci files")
    parser.add_argument("--module", help="the module file")
    parser.add_argument("--out", help="also write the table here")
    args = parser.parse_args()
    text = build(args).render()
    print(text)
    if args.out:
        with open(args.out, "w", encoding="utf-8") as f:
            f.write(text + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
