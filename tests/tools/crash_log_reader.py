"""Reads what the recorder writes besides the dumps: crash logs, parsed
strictly into records (five lines from an x86 process, ten from an x64 one,
each followed in record format 1 by its detail lines and a line for each of
the host's annotations) and the entries that say a recorded exception went
unhandled, and dump file names, split into their parts.

A log must be nothing but whole records, each byte as the record's printf
format prints it: CR LF line ends, the fixed indents and spacing, and each
field in a form that its conversion can really produce for its argument
(no stray leading zeros, lower-case hex, values within the argument's
range). Whatever a test demands beyond that, such as fields that agree with
each other or with what the host saw, the test checks itself."""

import os
import re
from typing import NamedTuple, Optional

# The eight flags in the order the record prints them: (field, mask, set, clear).
FLAGS = (
    ("overflow", 0x800, "ov", "nv"),
    ("direction", 0x400, "dn", "up"),
    ("interrupt", 0x200, "ei", "di"),
    ("sign", 0x80, "ng", "pl"),
    ("zero", 0x40, "zr", "nz"),
    ("auxiliary", 0x10, "ac", "na"),
    ("parity", 0x4, "pe", "po"),
    ("carry", 0x1, "cy", "nc"),
)

TIME_FIELDS = ("year", "month", "day", "hour", "minute", "second", "millisecond")
REGISTERS_X86 = ("eax", "ebx", "ecx", "edx", "esi", "edi", "eip", "esp", "ebp")
REGISTERS_X64 = ("rax", "rbx", "rcx", "rdx", "rsi", "rdi", "rip", "rsp", "rbp",
                 "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15")
# The instruction and stack pointers under their names in each record.
POINTERS = {"x86": ("eip", "esp"), "x64": ("rip", "rsp")}
SEGMENTS = ("cs", "ss", "ds", "es", "fs", "gs")
FLAG_FIELDS = tuple(name for name, _, _, _ in FLAGS)

# A dump file name holds the time as 17 digits; so does a record's stamp when
# each time part is printed at its width, as for any real four-digit year.
STAMP_DIGITS = 17


def flag_mnemonics(efl):
    """The eight mnemonics that a record prints for this EFlags value."""
    return tuple(on if efl & mask else off for _, mask, on, off in FLAGS)


# The records line by line, {field} where a conversion prints. Nine spaces
# follow the iopl digit and thirteen precede efl.
_FLAGS_TEXT = " ".join("{" + name + "}" for name in FLAG_FIELDS)
_SEGMENTS_TEXT = ("    cs={cs}  ss={ss}  ds={ds}  es={es}  fs={fs}  gs={gs}" + " " * 13 +
                  "efl={efl}\r\n")
_LAYOUTS = {
    "x86": (
        "{year}-{month}-{day} {hour}:{minute}:{second}.{millisecond}\r\n"
        "    pid={pid}  tid={tid}({tid_hex})  addr={addr}  code={code}\r\n"
        "    eax={eax} ebx={ebx} ecx={ecx} edx={edx} esi={esi} edi={edi}\r\n"
        "    eip={eip} esp={esp} ebp={ebp} iopl={iopl}" + " " * 9 + _FLAGS_TEXT + "\r\n" +
        _SEGMENTS_TEXT),
    "x64": (
        "{year}-{month}-{day} {hour}:{minute}:{second}.{millisecond}\r\n"
        "    pid={pid}  tid={tid}({tid_hex})  addr={addr}  code={code}\r\n"
        "    rax={rax} rbx={rbx} rcx={rcx}\r\n"
        "    rdx={rdx} rsi={rsi} rdi={rdi}\r\n"
        "    rip={rip} rsp={rsp} rbp={rbp}\r\n"
        "     r8={r8}  r9={r9} r10={r10}\r\n"
        "    r11={r11} r12={r12} r13={r13}\r\n"
        "    r14={r14} r15={r15}\r\n"
        "    iopl={iopl}" + " " * 9 + _FLAGS_TEXT + "\r\n" +
        _SEGMENTS_TEXT),
}


# Record format 1: the detail lines after a record. The module name is any
# printable ASCII (the recorder prints any other character as '?'); the
# offset is %llx, the stamp and size %08x; the access line comes only with
# an access violation or in-page error that carries its parameters.
_ACCESS_CODES = (0xC0000005, 0xC0000006)
_ORIGINS = ("first-chance", "unhandled", "requested")
_DETAILS = {
    arch: re.compile(
        (r"    module=(?:(?P<none>none)|(?P<name>[ -~]+?)\+0x(?P<offset>0|[1-9a-f][0-9a-f]{0,15})"
         r" stamp=(?P<stamp>[0-9a-f]{8}) size=(?P<size>[0-9a-f]{8}))\r\n"
         r"(?:    access=(?P<access>read|write|execute|0x(?:0|[1-9a-f][0-9a-f]{0,7}))"
         r" target=(?P<target>[0-9a-f]{%d})\r\n)?"
         r"    seen=(?P<seen>%s)\r\n" % (digits, "|".join(_ORIGINS))).encode("ascii"))
    for arch, digits in (("x86", 8), ("x64", 16))
}


# The host's annotations after the detail lines, one a line:
#     annotation KEY="VALUE"
# KEY is 1 to 64 printable ASCII characters other than space, '"' and '=';
# VALUE is the value's bytes with '\' and '"' escaped by a backslash and
# every byte outside 0x20 to 0x7E as \xHH in lower case, and nothing escaped
# that need not be. Unescaped, it is 1 to 1,024 bytes of UTF-8. At most 64
# lines, each key once.
ANNOTATION_LIMIT = 64
ANNOTATION_KEY_LIMIT = 64
ANNOTATION_VALUE_LIMIT = 1024
_ANNOTATION = re.compile(
    rb'    annotation (?P<key>[\x21\x23-\x3c\x3e-\x7e]{1,64})='
    rb'"(?P<value>(?:[\x20\x21\x23-\x5b\x5d-\x7e]|\\\\|\\"|'
    rb'\\x(?:[01][0-9a-f]|7f|[89a-f][0-9a-f]))*)"\r\n')
_ESCAPE = re.compile(rb'\\(?:x([0-9a-f]{2})|(.))')


def unescape_record_text(text):
    """The bytes of an escaped value (as the record prints it)."""
    return _ESCAPE.sub(lambda m: bytes([int(m.group(1), 16)]) if m.group(1) else m.group(2), text)


def _annotations_at(data, at):
    """The annotation lines from `at`: a tuple of (key, value) with the value
    decoded from UTF-8, and where they end; None when a line is not whole and
    strict."""
    pairs = []
    while data.startswith(b"    annotation ", at):
        match = _ANNOTATION.match(data, at)
        if not match:
            return None, at
        value = unescape_record_text(match["value"])
        try:
            text = value.decode("utf-8", errors="strict")
        except UnicodeDecodeError:
            return None, at
        key = match["key"].decode("ascii")
        if not 1 <= len(value) <= ANNOTATION_VALUE_LIMIT or key in dict(pairs):
            return None, at
        pairs.append((key, text))
        at = match.end()
    if len(pairs) > ANNOTATION_LIMIT:
        return None, at
    return tuple(pairs), at


class RecordDetails(NamedTuple):
    """The detail lines of a record in format 1. `module` is the module's
    name, or None for "module=none" (then offset, stamp and size are None);
    `access` and `target` are None when the record has no access line;
    `annotations` holds the host's annotations, (key, value) in their order."""
    module: Optional[str]
    offset: Optional[int]
    stamp: Optional[int]
    size: Optional[int]
    access: Optional[str]
    target: Optional[int]
    seen: str
    text: str  # the lines as written, the annotations' included
    annotations: tuple = ()


def _details_at(data, at, arch, code):
    match = _DETAILS[arch].match(data, at)
    if not match:
        return None, at
    g = {k: (v.decode("ascii") if v is not None else None) for k, v in match.groupdict().items()}
    if g["access"] is not None and code not in _ACCESS_CODES:
        return None, at
    annotations, end = _annotations_at(data, match.end())
    if annotations is None:
        return None, at
    in_module = g["none"] is None
    return RecordDetails(
        g["name"] if in_module else None,
        int(g["offset"], 16) if in_module else None,
        int(g["stamp"], 16) if in_module else None,
        int(g["size"], 16) if in_module else None,
        g["access"],
        int(g["target"], 16) if g["target"] is not None else None,
        g["seen"],
        data[at:end].decode("ascii"),
        annotations), end


class _Conversion(NamedTuple):
    pattern: str  # every text the conversion prints, and no other
    base: Optional[int]  # None: kept as text only
    low: int = 0
    high: int = 0


def _time_part(width):
    # %0<width>d of a 16-bit unsigned field: padded to width, never cut.
    return _Conversion(rf"[0-9]{{{width}}}|[1-9][0-9]{{{width},4}}", 10, 0, 0xFFFF)


# %d of a 32-bit id: the sign shows for ids of 2^31 and above.
_SIGNED = _Conversion(r"0|-?[1-9][0-9]{0,9}", 10, -(1 << 31), (1 << 31) - 1)
# %x of a 32-bit value: no padding.
_HEX = _Conversion(r"0|[1-9a-f][0-9a-f]{0,7}", 16, 0, 0xFFFFFFFF)
# %08x of a 32-bit value: always exactly eight digits.
_HEX8 = _Conversion(r"[0-9a-f]{8}", 16, 0, 0xFFFFFFFF)
# %016llx of a 64-bit value: always exactly sixteen digits.
_HEX16 = _Conversion(r"[0-9a-f]{16}", 16, 0, (1 << 64) - 1)
# %04x of a selector: the record prints the low 16 bits of each segment
# field, whatever Wine leaves above them.
_SELECTOR = _Conversion(r"[0-9a-f]{4}", 16, 0, 0xFFFF)
# %d of (EFlags >> 12) & 3.
_IOPL = _Conversion(r"[0-3]", 10, 0, 3)

_COMMON = {
    "year": _time_part(4),
    "month": _time_part(2),
    "day": _time_part(2),
    "hour": _time_part(2),
    "minute": _time_part(2),
    "second": _time_part(2),
    "millisecond": _time_part(3),
    "pid": _SIGNED,
    "tid": _SIGNED,
    "tid_hex": _HEX,
    "code": _HEX8,
    "iopl": _IOPL,
    **{name: _Conversion(f"{off}|{on}", None) for name, _, on, off in FLAGS},
    **{name: _SELECTOR for name in SEGMENTS},
    "efl": _HEX8,
}
# Each architecture's conversions: its address and registers at its width.
_CONVERSIONS = {
    "x86": {**_COMMON, "addr": _HEX8, **{name: _HEX8 for name in REGISTERS_X86}},
    "x64": {**_COMMON, "addr": _HEX16, **{name: _HEX16 for name in REGISTERS_X64}},
}


def _record_pattern(arch):
    parts = re.split(r"\{(\w+)\}", _LAYOUTS[arch])
    pattern = ""
    for i, part in enumerate(parts):
        pattern += f"(?P<{part}>{_CONVERSIONS[arch][part].pattern})" if i % 2 else re.escape(part)
    return re.compile(pattern.encode("ascii"))


_RECORDS = {arch: _record_pattern(arch) for arch in _LAYOUTS}


class CrashRecord:
    """One record. Every field is an attribute under its name in the layout
    of its architecture (`arch`, "x86" or "x64"): an int for the numbers (pid
    and tid signed as printed, tid_hex unsigned), the mnemonic for each flag.
    `ip` and `sp` are the instruction and stack pointers, whatever their
    names; `registers` maps each general register's name to its value.
    `text` holds every field as printed, `flags` the eight mnemonics in
    order, `time_text` the first line, `stamp` the time digits; `index`,
    `offset` and `end` place it in its log."""

    def __init__(self, match, index, source, arch):
        self.index = index  # position in its log
        self.source = source  # where the log came from, for messages
        self.arch = arch
        self.offset, self.end = match.span()
        self.text = {name: value.decode("ascii") for name, value in match.groupdict().items()}
        for name, text in self.text.items():
            base = _CONVERSIONS[arch][name].base
            setattr(self, name, text if base is None else int(text, base))
        self.ip, self.sp = (getattr(self, name) for name in POINTERS[arch])
        self.registers = {name: getattr(self, name)
                          for name in (REGISTERS_X86 if arch == "x86" else REGISTERS_X64)}
        self.flags = tuple(self.text[name] for name in FLAG_FIELDS)
        t = self.text
        self.time_text = (f"{t['year']}-{t['month']}-{t['day']} {t['hour']}:{t['minute']}:"
                          f"{t['second']}.{t['millisecond']}")
        # The time parts as printed, run together: what a dump name carries.
        self.stamp = "".join(t[name] for name in TIME_FIELDS)

        self.details = None  # RecordDetails in record format 1
        self.format = 0

    def __repr__(self):
        where = f" of {os.path.basename(self.source)}" if self.source else ""
        return f"record {self.index}{where}: code {self.code:08x}"


def _in_range(record):
    """Every number within what its argument can hold."""
    return all(c.base is None or c.low <= getattr(record, name) <= c.high
               for name, c in _CONVERSIONS[record.arch].items())


# The entry that says the exception of an earlier record (named by its
# thread, on the second line, and its time, on the third) went unhandled.
_TIME_TEXT = "{year}-{month}-{day} {hour}:{minute}:{second}.{millisecond}"
_ENTRY_LAYOUT = (_TIME_TEXT + "\r\n"
                 "    unhandled  pid={pid}  tid={tid}({tid_hex})  addr={addr}  code={code}\r\n"
                 "    record=" + _TIME_TEXT.replace("{", "{record_") + "\r\n")


def _entry_pattern(arch):
    parts = re.split(r"\{(\w+)\}", _ENTRY_LAYOUT)
    pattern = ""
    for i, part in enumerate(parts):
        if i % 2:
            conversion = _CONVERSIONS[arch][part.replace("record_", "")]
            pattern += f"(?P<{part}>{conversion.pattern})"
        else:
            pattern += re.escape(part)
    return re.compile(pattern.encode("ascii"))


_ENTRIES = {arch: _entry_pattern(arch) for arch in _LAYOUTS}


class UnhandledEntry:
    """An entry that says a recorded exception went unhandled: its own time
    (`time_text`, `stamp`), pid, tid, tid_hex, addr and code as in a record,
    and the time of the record it names (`record_time_text`,
    `record_stamp`). `index`, `offset` and `end` place it in its log."""

    def __init__(self, match, index, source, arch):
        self.index = index
        self.source = source
        self.arch = arch
        self.offset, self.end = match.span()
        t = {name: value.decode("ascii") for name, value in match.groupdict().items()}
        self.text = t
        for name in ("pid", "tid", "tid_hex", "addr", "code", "year", "month", "day", "hour",
                     "minute", "second", "millisecond"):
            setattr(self, name, int(t[name], _CONVERSIONS[arch][name].base))
        self.time_text = _TIME_TEXT.format(**t)
        self.stamp = "".join(t[name] for name in TIME_FIELDS)
        self.record_time_text = _TIME_TEXT.format(
            **{name: t["record_" + name] for name in TIME_FIELDS})
        self.record_stamp = "".join(t["record_" + name] for name in TIME_FIELDS)

    def __repr__(self):
        return f"unhandled entry {self.index}: code {self.code:08x}, record {self.record_time_text}"


def _entry_in_range(entry):
    return all(_CONVERSIONS[entry.arch][name.replace("record_", "")].low <=
               int(value, _CONVERSIONS[entry.arch][name.replace("record_", "")].base) <=
               _CONVERSIONS[entry.arch][name.replace("record_", "")].high
               for name, value in entry.text.items())


class CrashLog(NamedTuple):
    records: list
    # Offset of the first byte that is not part of a whole record or entry;
    # None when every byte is.
    bad_offset: Optional[int]
    # The unhandled entries, in their order; each item of the log, record or
    # entry, has its place in `index`.
    entries: tuple = ()


def _record_at(data, at, index, source):
    for arch, pattern in _RECORDS.items():
        match = pattern.match(data, at)
        if match:
            record = CrashRecord(match, index, source, arch)
            if not _in_range(record):
                return None
            # Whatever follows that is indented can only be detail lines.
            if data.startswith(b"    ", record.end):
                details, end = _details_at(data, record.end, arch, record.code)
                if details is None:
                    return None
                record.details, record.format, record.end = details, 1, end
            return record
    return None


def _entry_at(data, at, index, source):
    for arch, pattern in _ENTRIES.items():
        match = pattern.match(data, at)
        if match:
            entry = UnhandledEntry(match, index, source, arch)
            return entry if _entry_in_range(entry) else None
    return None


def parse_crash_log(data, source=None):
    """Splits the bytes of a log into records of either architecture (a log
    that processes of both share holds both), each with its detail lines in
    record format 1, and unhandled entries, stopping at the first byte that
    does not begin a whole record or entry in the exact format."""
    records, entries = [], []
    at = 0
    while at < len(data):
        index = len(records) + len(entries)
        item = _record_at(data, at, index, source)
        if item:
            records.append(item)
        else:
            item = _entry_at(data, at, index, source)
            if not item:
                return CrashLog(records, at, tuple(entries))
            entries.append(item)
        at = item.end
    return CrashLog(records, None, tuple(entries))


class DumpFileName(NamedTuple):
    prefix: str  # the executable's name and a hyphen, or empty
    stamp: str  # the 17 time digits
    pid: int
    code: int


_DUMP_NAME = re.compile(r"minidump-(?P<prefix>.*)(?P<stamp>[0-9]{%d})-(?P<pid>%s)"
                        r"-0x(?P<code>[0-9A-F]{8})\.dmp" % (STAMP_DIGITS, _SIGNED.pattern),
                        re.S)


def parse_dump_file_name(name):
    """The parts of a dump's file name (no directory), or None when it does
    not follow the naming rule."""
    match = _DUMP_NAME.fullmatch(name)
    if not match:
        return None
    pid = int(match["pid"])
    if not _SIGNED.low <= pid <= _SIGNED.high:
        return None
    return DumpFileName(match["prefix"], match["stamp"], pid, int(match["code"], 16))
