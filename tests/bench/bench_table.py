#!/usr/bin/env python3
"""Turns the raw benchmark output into tables.

Every timed figure is a ratio of two things measured side by side in one run,
round by round: the ratio is taken per round, and the table shows the median
over the rounds with the spread (25th to 75th percentile) beside it.

Inputs: the JSON of pure_bench (Google Benchmark, with repetitions), and for
each architecture (x86, x64) the lines that its bench_host printed under Wine,
the compiler's stack-usage and call-graph files of its build of the module's
sources, and the module itself. The Windows figures of both architectures
stand side by side, each against its own target.
"""
import argparse
import json
import os
import re
import statistics
import sys
from collections import defaultdict

ROOT_FUNCTION = "CrashHandlerCallback"
# The function that calls both writers, one after the other.
WRITERS_CALLER = "WriteReportFiles"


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
    settings = defaultdict(dict)
    annotations = defaultdict(dict)
    growth = defaultdict(list)
    # {variant: {round: (ns, bytes)}}, and {round: (arm ns, disarm ns)}
    session = defaultdict(dict)
    arming = {}
    for path in paths:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                fields = line.rstrip("\r\n").split("\t")
                if fields[0] == "ignored" and len(fields) == 4:
                    ignored[fields[2]][int(fields[1])] = float(fields[3])
                elif fields[0] == "report" and len(fields) == 4:
                    report[fields[2]][int(fields[1])] = float(fields[3])
                elif fields[0] == "settings" and len(fields) == 4:
                    settings[fields[2]][int(fields[1])] = float(fields[3])
                elif fields[0] == "annotations" and len(fields) == 4:
                    annotations[fields[2]][int(fields[1])] = float(fields[3])
                elif fields[0] == "growth" and len(fields) == 8:
                    # (symbol session, dump type, threads, heap MiB)
                    key = (fields[1], int(fields[2]), int(fields[3]), int(fields[4]))
                    growth[key].append((float(fields[6]), int(fields[7])))
                elif fields[0] == "session" and len(fields) == 5:
                    session[fields[2]][int(fields[1])] = (float(fields[3]), int(fields[4]))
                elif fields[0] == "arming" and len(fields) == 4:
                    arming[int(fields[1])] = (float(fields[2]), float(fields[3]))
    return ignored, report, growth, settings, annotations, session, arming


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

    # A bound that holds both fixed buffers at once: the deepest way down to
    # the function that calls both writers, and there the deepest chain
    # under each function it calls, all at once.
    def pretty_name(title):
        return frames[title][0].split()[0]

    reaches = {}

    def reaches_writers(title, seen):
        if title not in reaches:
            reaches[title] = pretty_name(title) == WRITERS_CALLER or any(
                reaches_writers(c, seen | {c}) for c in calls.get(title, ())
                if c in frames and c not in seen)
        return reaches[title]

    def bound(title, seen):
        callees = [c for c in calls.get(title, ()) if c in frames and c not in seen]
        if pretty_name(title) == WRITERS_CALLER:
            return frames[title][1] + sum(sum(f[1] for f in deepest(c, seen | {c}))
                                          for c in callees)
        below = [bound(c, seen | {c}) if reaches_writers(c, seen | {c})
                 else sum(f[1] for f in deepest(c, seen | {c})) for c in callees]
        return frames[title][1] + max(below, default=0)

    stacked = bound(roots[0], {roots[0]})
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


# --- The tables ----------------------------------------------------------------------


def render(header, rows):
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]

    def line(row):
        return "| " + " | ".join(str(c).ljust(w) for c, w in zip(row, widths)) + " |"

    out = [line(header), "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
    out += [line(r) for r in rows]
    return "\n".join(out)


def limit_of(target):
    """The number in a target such as '<= 1.05' or '< 4096 B'."""
    return float(target.split()[1])


def meets(value, target):
    limit = limit_of(target)
    return value <= limit if target.startswith("<=") else value < limit


class NativeTable:
    """The pure parts, measured once, natively."""

    def __init__(self):
        self.rows = []

    def ratio(self, figure, values, target, context):
        if not values:
            self.rows.append((figure, "n/a", "", target, "no data", ""))
            return
        median, low, high, count = summary(values)
        verdict = ("met" if meets(median, target) else "MISSED") if target else ""
        self.rows.append((figure, f"{median:.3f}", f"{low:.3f}-{high:.3f} (n={count})", target,
                          verdict, context))

    def render(self):
        return render(("Figure", "Median", "Spread p25-p75", "Target", "", "Context"), self.rows)


class ArchTable:
    """The Windows figures, one pair of columns for each architecture."""

    def __init__(self, arches):
        self.arches = arches
        self.rows = []

    def add(self, figure, cells, targets, context):
        """cells: {arch: (median text, spread text, value or None)}; targets: {arch: target}."""
        row = [figure]
        for arch in self.arches:
            median, spread, _ = cells.get(arch, ("n/a", "", None))
            row += [median, spread]
        shown = sorted(set(targets.values()))
        row.append(" / ".join(f"{arch} {targets[arch]}" for arch in self.arches if arch in targets)
                   if len(shown) > 1 else (shown[0] if shown else ""))
        verdicts = {}
        for arch, target in targets.items():
            value = cells.get(arch, (None, None, None))[2]
            if target:
                verdicts[arch] = ("no data" if value is None else
                                  "met" if meets(value, target) else "MISSED")
        if verdicts and len(set(verdicts.values())) == 1 and len(verdicts) == len(self.arches):
            row.append(next(iter(verdicts.values())))
        else:
            row.append(", ".join(f"{arch} {verdicts[arch]}" for arch in self.arches
                                 if arch in verdicts))
        row.append(context)
        self.rows.append(tuple(row))

    def ratio(self, figure, values_by_arch, target, context):
        cells = {}
        for arch, values in values_by_arch.items():
            if values:
                median, low, high, count = summary(values)
                cells[arch] = (f"{median:.3f}", f"{low:.3f}-{high:.3f} (n={count})", median)
        self.add(figure, cells, {arch: target for arch in self.arches} if target else {}, context)

    def render(self):
        header = ["Figure"]
        for arch in self.arches:
            header += [f"{arch} median", f"{arch} p25-p75"]
        return render(tuple(header + ["Target", "", "Context"]), self.rows)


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


# Each architecture's own budget: the 64-bit module's frames hold wider
# registers and pointers, its code is longer, and it carries unwind tables.
STACK_TARGET = {"x86": 4096, "x64": 8192}
MODULE_TARGET = {"x86": 49152, "x64": 65536}


def per_arch_context(arches, texts):
    return "; ".join(f"{arch}: {texts[arch]}" for arch in arches if arch in texts)


def build_windows(arches):
    """The tables of the figures under Wine, the stack and the module size."""
    names = [a.name for a in arches]
    table = ArchTable(names)
    data = {}
    for arch in arches:
        paths = [os.path.join(arch.results, f"{part}.txt")
                 for part in ("ignored", "report", "growth", "settings", "annotations", "session")]
        data[arch.name] = load_wine([p for p in paths if os.path.exists(p)])

    # 1. Ignored exceptions.
    rows = {"1a": {}, "1b": {}, "1c": {}, "1d": {}, "1e": {}}
    context, thread_context, process_context = {}, {}, {}
    for name in names:
        ignored = data[name][0]
        armed, empty, none, threaded, process = (
            ignored.get(k, {}) for k in ("armed", "empty", "none", "armed-thread",
                                         "armed-process"))
        rows["1a"][name] = ratios(armed, empty)
        rows["1b"][name] = ratios(armed, none)
        rows["1c"][name] = ratios(empty, none)
        rows["1d"][name] = ratios(threaded, empty)
        rows["1e"][name] = ratios(process, empty)
        process_context[name] = f"armed, handler on {ns_text(median_of(process))} a raise"
        context[name] = (f"armed {ns_text(median_of(armed))}, empty {ns_text(median_of(empty))}, "
                         f"none {ns_text(median_of(none))} a raise")
        thread_context[name] = f"armed, thread on {ns_text(median_of(threaded))} a raise"
    table.ratio("1a ignored 0xE06D7363: armed / empty first handler", rows["1a"], "<= 1.02",
                per_arch_context(names, context))
    table.ratio("1b ignored: armed / no first handler", rows["1b"], "", "")
    table.ratio("1c ignored: empty first handler / none", rows["1c"], "",
                "what any first handler costs under Wine")
    table.ratio("1d ignored 0xE06D7363, report thread on: armed / empty first handler",
                rows["1d"], "<= 1.02", per_arch_context(names, thread_context))
    table.ratio("1e ignored 0xE06D7363, report process on: armed / empty first handler",
                rows["1e"], "<= 1.02", per_arch_context(names, process_context))

    # 4. A recorded exception against the platform calls it makes.
    for variant, figure, target in (("log", "4a log only (dump dir missing) / floor", "<= 1.10"),
                                    ("dump", "4b whole report, dump type 0 / floor "
                                     "(empty symbol session)", "<= 1.05")):
        values, context = {}, {}
        for name in names:
            report = data[name][1]
            module, floor = report.get(f"{variant}-module", {}), report.get(f"{variant}-floor", {})
            values[name] = ratios(module, floor)
            context[name] = (f"recorder {ns_text(median_of(module))}, "
                             f"floor {ns_text(median_of(floor))}")
        table.ratio(figure, values, target, per_arch_context(names, context))
        if variant == "dump":
            # The same whole report handed over to the report thread, while
            # the faulting thread waits.
            values, context = {}, {}
            for name in names:
                report = data[name][1]
                threaded = report.get("dump-module-thread", {})
                module = report.get("dump-module", {})
                values[name] = ratios(threaded, module)
                context[name] = (f"thread on {ns_text(median_of(threaded))}, "
                                 f"off {ns_text(median_of(module))}")
            table.ratio("4c whole report, dump type 0: report thread on / off", values, "<= 1.10",
                        per_arch_context(names, context))
            # What Wine charges for a dump written by a thread other than
            # the faulting one: the floor's own dump so written, against it
            # written by the faulting thread; and the recorder with the
            # report thread against that floor.
            platform, beyond, context = {}, {}, {}
            for name in names:
                report = data[name][1]
                by_thread = report.get("dump-floor-thread", {})
                floor = report.get("dump-floor", {})
                platform[name] = ratios(by_thread, floor)
                beyond[name] = ratios(report.get("dump-module-thread", {}), by_thread)
                context[name] = (f"floor by a thread of its own {ns_text(median_of(by_thread))}, "
                                 f"by the faulting thread {ns_text(median_of(floor))}")
            table.ratio("4c' the floor's dump by a thread of the host's own / by the faulting "
                        "thread: Wine's cost of a dump from another thread", platform, "",
                        per_arch_context(names, context))
            table.ratio("4c'' report thread on / that floor by a thread of its own", beyond, "",
                        "")
            # The same whole report written by the report process, against
            # the report written in the crashing process with its symbol
            # session (which the bench host opens).
            values, context = {}, {}
            for name in names:
                report = data[name][1]
                process = report.get("dump-module-process", {})
                module = report.get("dump-module", {})
                values[name] = ratios(process, module)
                context[name] = (f"through the handler {ns_text(median_of(process))}, "
                                 f"in the process {ns_text(median_of(module))}")
            table.ratio("4d whole report, dump type 0: through the report process / in the "
                        "process (symbol session)", values, "<= 1.25",
                        per_arch_context(names, context))
        if variant == "log":
            # Where the recorder's own calls go: the floor with the report
            # guard's two event calls added.
            values, context = {}, {}
            for name in names:
                report = data[name][1]
                module = report.get("log-module", {})
                guarded, floor = report.get("log-floor-guard", {}), report.get("log-floor", {})
                values[name] = ratios(module, guarded)
                context[name] = (f"the two calls "
                                 f"{ns_text(median_of(guarded) - median_of(floor))}")
            table.ratio("4a' log only / floor with the guard's ResetEvent and SetEvent", values,
                        "", per_arch_context(names, context))

    # 8. The recorder's own symbol session, in a host with none: its dumps
    # against the host's through the pseudo handle (no session: what each
    # dump cost before) and through a session of the host's own.
    for floor, figure, target in (
            ("floor-none", "8a whole report, dump type 0, a host with no symbol session: recorder "
             "(its own session) / the host's dump through the pseudo handle (no session)",
             "<= 0.10"),
            ("floor-own", "8b ... recorder / the host's dump through a session of its own",
             "<= 1.05")):
        values, context = {}, {}
        for name in names:
            session, arming = data[name][5], data[name][6]
            module = {k: v[0] for k, v in session.get("module", {}).items()}
            other = {k: v[0] for k, v in session.get(floor, {}).items()}
            values[name] = ratios(module, other)
            sizes = {variant: statistics.median(v[1] for v in session[variant].values())
                     for variant in ("module", floor) if session.get(variant)}
            text = (f"recorder {ns_text(median_of(module))}, {sizes.get('module', 0):,.0f} B; "
                    f"floor {ns_text(median_of(other))}, {sizes.get(floor, 0):,.0f} B")
            if floor == "floor-none" and arming:
                text += (f"; arming {ns_text(statistics.median(v[0] for v in arming.values()))}, "
                         f"disarming {ns_text(statistics.median(v[1] for v in arming.values()))}")
            context[name] = text
        table.ratio(figure, values, target, per_arch_context(names, context))

    # 7. The report settings, each against what it is held to, with a caught
    # access violation (the same instruction every time).
    for figure, numerator, denominator, target, context_of in (
            ("7a policy 1, a caught access violation / its floor (the record's file calls)",
             "policy1", "floor-record", "<= 1.10", "policy 1 {n}, floor {d}"),
            ("7b log only, the same fault / its floor (and the failed dump create)",
             "format0", "floor", "", "log only {n}, floor {d}"),
            ("7c two threads faulting at once, each fault's time: policy 1 / log only",
             "crowd-policy1", "crowd-log", "<= 1.10",
             "policy 1 {n}, log only {d}: the wait for the other's report is a record's"),
            ("7c' ... with dumps (policy 0) / log only", "crowd-dumps", "crowd-log", "",
             "with dumps {n}: the wait is a dump's"),
            ("7d record format 1 / format 0 (log only)", "format1", "format0", "<= 1.10",
             "format 1 {n}, format 0 {d}")):
        values, context = {}, {}
        for name in names:
            settings = data[name][3]
            top, bottom = settings.get(numerator, {}), settings.get(denominator, {})
            values[name] = ratios(top, bottom)
            context[name] = context_of.format(n=ns_text(median_of(top)),
                                              d=ns_text(median_of(bottom)))
        table.ratio(figure, values, target, per_arch_context(names, context))

    # 8. What 64 annotations add to a report of record format 1, against the
    # same report without them; and what a SetAnnotation costs, off the crash
    # path.
    for figure, numerator, denominator, target in (
            ("8a record format 1, a caught fault: 64 typical annotations / none",
             "record-typical", "record-none", "<= 1.10"),
            ("8a' ... 64 at their longest / none", "record-widest", "record-none", ""),
            ("8b whole report, format 1 and dump type 0: 64 typical annotations / none",
             "dump-typical", "dump-none", "<= 1.05"),
            ("8b' ... 64 at their longest / none", "dump-widest", "dump-none", "")):
        values, context = {}, {}
        for name in names:
            annotations = data[name][4]
            top, bottom = annotations.get(numerator, {}), annotations.get(denominator, {})
            values[name] = ratios(top, bottom)
            context[name] = f"{ns_text(median_of(top))} / {ns_text(median_of(bottom))}"
        table.ratio(figure, values, target, per_arch_context(names, context))
    values, context = {}, {}
    for name in names:
        annotations = data[name][4]
        widest, typical = annotations.get("set-widest", {}), annotations.get("set-typical", {})
        values[name] = ratios(widest, typical)
        context[name] = (f"a replace in a full table: typical {ns_text(median_of(typical))}, "
                         f"widest {ns_text(median_of(widest))} a call")
    table.ratio("8c SetAnnotation, not on the crash path: widest table / typical", values, "",
                per_arch_context(names, context))

    # 6. Memory.
    cells, context = {}, {}
    bound_cells = {}
    for arch in arches:
        if not arch.stack:
            continue
        path, stacked = stack_path(arch.stack)
        total = sum(f[1] for f in path)
        kinds = {f[2] for f in path}
        # A frame of dynamic size has no bound: the figure is then no figure.
        cells[arch.name] = (f"{total} B", "", total if kinds == {"static"} else float("inf"))
        bound_cells[arch.name] = (f"{stacked} B", "", stacked)
        context[arch.name] = (" > ".join(f"{short_name(f[0])} {f[1]}" for f in path) +
                              ("" if kinds == {"static"} else f" ({kinds})"))
    stack_targets = {n: f"< {STACK_TARGET[n]} B" for n in names if n in cells}
    table.add("6a stack of our frames, deepest path from the handler", cells, stack_targets,
              per_arch_context(names, context))
    table.add("6a' stack bound: down to the writers' caller, and there every callee's deepest "
              "chain at once", bound_cells, stack_targets, "both writers, so both fixed buffers")
    cells = {}
    for arch in arches:
        if arch.module:
            size = os.path.getsize(arch.module)
            cells[arch.name] = (f"{size} B", "", size)
    table.add("6b module file size", cells,
              {n: f"< {MODULE_TARGET[n]} B" for n in names if n in cells},
              os.path.basename(arches[0].module) if arches and arches[0].module else "")

    # 5. How a whole report grows with the process: time and dump size.
    growth_rows = []
    shapes = sorted({key for name in names for key in data[name][2]},
                    key=lambda k: (k[0] != "none", k[1], k[3], k[2]))
    for key in shapes:
        session, dump_type, threads, heap = key
        row = [f"dump type {dump_type}, {threads} thread{'s' if threads != 1 else ''}, "
               f"{heap} MiB heap" + (", no symbol session of the host's" if session == "none"
                                     else "")]
        for name in names:
            runs = data[name][2].get(key, [])
            if not runs:
                row += ["n/a", ""]
                continue
            times_ns = [r[0] for r in runs]
            size = statistics.median(r[1] for r in runs)
            row.append(f"{ns_text(statistics.median(times_ns))}, {size / 2**20:.2f} MiB")
            row.append(f"{ns_text(min(times_ns))}-{ns_text(max(times_ns))} (n={len(runs)})"
                       if len(runs) > 1 else "(n=1)")
        growth_rows.append(tuple(row))
    growth_header = ["5 report as the process grows"]
    for name in names:
        growth_header += [f"{name} time, dump", f"{name} range"]
    growth = render(tuple(growth_header), growth_rows) if growth_rows else ""
    return table, growth


def build_native(pure):
    table = NativeTable()
    times, codes = load_pure(pure)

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
            ("3a FormatCrashRecord / snprintf, x86 record", "BM_Record_Ours", "BM_Record_Snprintf",
             "snprintf"),
            ("3a FormatCrashRecord / snprintf, x64 record", "BM_RecordX64_Ours",
             "BM_RecordX64_Snprintf", "snprintf"),
            ("3b BuildDumpFileName / swprintf", "BM_DumpName_Ours", "BM_DumpName_Swprintf",
             "swprintf")):
        ours = times.get(ours_name, {})
        other = times.get(crt_name, {})
        table.ratio(name, ratios(ours, other), "<= 1.0",
                    f"ours {ns_text(median_of(ours))}, {crt} {ns_text(median_of(other))}")
    return table


class Arch:
    def __init__(self, name, results, stack, module):
        self.name, self.results, self.stack, self.module = name, results, stack, module


def build(args):
    parts = []
    arches = [Arch(*a) for a in args.arch or []]
    if arches:
        windows, growth = build_windows(arches)
        parts.append("Under Wine, each architecture's module and bench_host:\n\n" +
                     windows.render())
        if growth:
            parts.append(growth)
    if args.pure:
        parts.append("Natively (the pure parts):\n\n" + build_native(args.pure).render())
    return "\n\n".join(parts)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--pure", help="pure_bench JSON output")
    parser.add_argument("--arch", nargs=4, action="append",
                        metavar=("NAME", "RESULTS", "STACK", "MODULE"),
                        help="one architecture (repeatable): its name (x86, x64), the folder of "
                             "its bench_host output (ignored.txt, report.txt, growth.txt, "
                             "settings.txt, annotations.txt, session.txt), the build dir with its "
                             ".su and .ci files, and its module file")
    parser.add_argument("--out", help="also write the tables here")
    args = parser.parse_args()
    text = build(args)
    print(text)
    if args.out:
        with open(args.out, "w", encoding="utf-8") as f:
            f.write(text + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
