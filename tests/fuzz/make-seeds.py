#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets (corpus/<target>/*).

Each file follows its target's input layout (see the comment at the top of
each *_fuzzer.cpp): little-endian integers read front to back. Run it again
after changing a layout; the fuzzers never write into corpus/.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def u8(v):
    return struct.pack("<B", v)


def u16(v):
    return struct.pack("<H", v)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def u64(v):
    return struct.pack("<Q", v & 0xFFFFFFFFFFFFFFFF)


def units(text, wide):
    if isinstance(text, str):
        text = [ord(c) for c in text]
    return b"".join(u16(c) if wide else u8(c) for c in text)


# --- bounded_format_fuzzer: header, capacity, then pieces ---------------
def header(wide=False, raw=False, dropped=0):
    return u8((1 if wide else 0) | (2 if raw else 0) | (dropped << 2))


def literal(text, wide):
    return u8(0) + u8(len(text)) + units(text, wide)


def percent():
    return u8(1)


def conversion(kind, zeros=0, width=None, number=0, text=None, wide=False, long_width=None):
    """long_width: (32-bit number, extra digits) for a width of any length."""
    bits = "dxXs".index(kind) | (zeros << 2)
    bits |= 0x10 if width is not None else 0x20 if long_width is not None else 0
    out = u8(2) + u8(bits)
    if width is not None:
        out += u16(width)
    elif long_width is not None:
        out += u32(long_width[0]) + u8(len(long_width[1])) + bytes(long_width[1])
    if kind == "s":
        if text is None:
            out += u8(0xFF)  # a null text
        else:
            out += u8(len(text)) + units(text, wide)
    else:
        out += u32(number)
    return out


def bounded_format():
    seeds = {}
    for wide in (False, True):
        name = "wide" if wide else "narrow"
        seeds[f"{name}-mixed"] = (
            header(wide) + u16(64) + literal("pid=", wide) + conversion("d", 1, 5, -42) +
            percent() + conversion("x", 1, 8, 0xBEEF) + literal(" ", wide) +
            conversion("X", 0, 3, 0xFFFFFFFF) + conversion("s", 0, 6, text="abc", wide=wide) +
            conversion("d", 0, None, 0x80000000) + conversion("s", wide=wide))
        seeds[f"{name}-cut"] = (
            header(wide) + u16(9) + conversion("s", 0, 12, text="x", wide=wide) +
            conversion("d", 0, 4, 7))
        # %<4294967295 and 20 more nines>d, %000<1048577>x: past any size_t.
        seeds[f"{name}-long-widths"] = (
            header(wide) + u16(300) +
            conversion("d", 0, None, -1, long_width=(0xFFFFFFFF, [9] * 20)) +
            literal("|", wide) + conversion("x", 3, None, 1, long_width=(1048577, [])))
        # 18446744073709551621 is 2**64 + 5: a width that must not wrap to 5.
        seeds[f"{name}-width-past-2-to-64"] = (
            header(wide) + u16(40) +
            conversion("d", 0, None, 42, long_width=(1844674407, [3, 7, 0, 9, 5, 5, 1, 6, 2, 1])))
        seeds[f"{name}-capacity-1"] = header(wide) + u16(1) + literal("abc", wide) + percent()
        seeds[f"{name}-capacity-0"] = header(wide) + u16(0) + conversion("x", 0, 2, 1)
        seeds[f"{name}-missing-arguments"] = (
            header(wide, dropped=2) + u16(100) + conversion("d", 1, 4, 5) +
            conversion("s", 0, 3, text="zz", wide=wide) + conversion("x", 2, 6, 0xAB))
        raw = [ord(c) for c in "a%5%05q%-d%s%0"]
        seeds[f"{name}-raw"] = (
            header(wide, raw=True) + u16(32) + u32(1) + u32(0x80000000) + u32(2) + u32(3) +
            units(raw, wide))
    high = [0xD800, 0xFFFF, 0x00E9, 0x0080]
    seeds["wide-high-units"] = (
        header(True) + u16(40) + literal(high, True) + conversion("s", 0, 8, text=high, wide=True))
    seeds["narrow-high-bytes"] = (
        header(False) + u16(40) + literal([0xFF, 0x80, 0xC3], False) +
        conversion("s", 0, 5, text=[0xE9, 0x7F], wide=False))
    return seeds


# --- crash_record_fuzzer: time, ids, exception, registers ----------------
def record(time, pid, tid, code, address, registers):
    return b"".join(u16(v) for v in time) + u32(pid) + u32(tid) + u32(code) + u32(address) + \
        b"".join(u32(v) for v in registers)


# The x64 record follows from the same time, ids and code: address, the
# seventeen 64-bit registers, flags and the six selectors (32 bits each, read
# as 16).
def record64(address, registers, eflags, selectors):
    return u64(address) + b"".join(u64(v) for v in registers) + u32(eflags) + \
        b"".join(u32(v) for v in selectors)


def crash_record():
    usual = [0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x401000, 0x19FF00, 0x19FF20, 0x246,
             0x23, 0x2B, 0x2B, 0x2B, 0x53, 0x2B]
    usual64 = [0x1000 + i for i in range(17)]
    usual64[6:9] = [0x1400015CF, 0x21FCA0, 0x21FCC0]
    return {
        "usual-x86-and-x64": record([2024, 5, 5, 17, 9, 3, 7, 42], 1234, 300, 0xC0000005,
                                    0x401000, usual) +
        record64(0x1400015CF, usual64, 0x10202, [0x33, 0x2B, 0x2B, 0x2B, 0x53, 0x2B]),
        # Every field at its widest, in both records: 370 and 643 bytes.
        "widest-x86-and-x64": record([0xFFFF] * 8, 0x80000000, 0x80000000, 0xFFFFFFFF,
                                     0xFFFFFFFF, [0xFFFFFFFF] * 16) +
        record64(2**64 - 1, [2**64 - 1] * 17, 0xFFFFFFFF, [0xFFFFFFFF] * 6),
        "usual": record([2024, 5, 5, 17, 9, 3, 7, 42], 1234, 300, 0xC0000005, 0x401000, usual),
        # Every field at its widest: the record is exactly 370 bytes.
        "widest": record([0xFFFF] * 8, 0x80000000, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFF,
                         [0xFFFFFFFF] * 16),
        "all-flags-iopl-3": record([1601, 1, 1, 1, 0, 0, 0, 0], 4, 8, 0x80000003, 0,
                                   usual[:9] + [0x3ED7] + usual[10:]),
        "zero": b"",
    }


# --- dump_file_name_fuzzer: flags, lengths, time, pid, code, units -------
def dump_name(directory, prefix, pid=1234, code=0xC0000005, flags=0,
              time=(2024, 5, 5, 17, 9, 3, 7, 42)):
    directory = [ord(c) for c in directory] if isinstance(directory, str) else directory
    prefix = [ord(c) for c in prefix] if isinstance(prefix, str) else prefix
    return u8(flags) + u16(len(directory)) + u16(len(prefix)) + \
        b"".join(u16(v) for v in time) + u32(pid) + u32(code) + \
        units(directory, True) + units(prefix, True)


def dump_file_name():
    # With a 4-digit pid the fixed part is 47 units; with "Host.exe-" 56.
    return {
        "usual": dump_name("C:\\dumps", "Host.exe-"),
        "defaults": dump_name("", "", flags=3),
        "exactly-259": dump_name("d" * 203, "Host.exe-"),
        "one-over": dump_name("d" * 204, "Host.exe-"),
        "longest-parts": dump_name("D:\\x" * 64 + "abc", "p" * 259, pid=0x80000000),
        "high-units": dump_name([0xD800, 0xFFFF, 0x5C, 0xE9], [0xDFFF, 0x2D], flags=0,
                                time=(65535,) * 8, pid=0xFFFFFFFF, code=0),
    }


# --- process_name_prefix_fuzzer: length, units ---------------------------
def path(text):
    text = [ord(c) for c in text] if isinstance(text, str) else text
    return u16(len(text)) + units(text, True)


def process_name_prefix():
    return {
        "usual": path("C:\\Apps\\Host.exe"),
        "dot-in-directory": path("C:\\My.Apps\\Host"),
        "forward-slash-hidden": path("C:/a\\b/.hidden"),
        "trailing-dot": path("C:\\Apps\\name."),
        "drive-only-name": path("C:Host.exe"),
        "colon-later": path("ab:c.d"),
        "base-too-long": path("C:\\" + "a" * 257),
        "prefix-cut": path("C:\\" + "a" * 200 + "." + "b" * 56),
        "nul-inside": path([0x43, 0x3A, 0x5C, 0x61, 0x00, 0x62, 0x2E, 0x63]),
    }


# --- record_details_fuzzer: flags, module, access, times, ids, name --------
def details(flags, offset, stamp, size, kind, target, name, time=(2026, 12, 5, 25, 9, 11, 55, 343),
            record_time=(2026, 12, 5, 25, 9, 11, 55, 7), pid=400, tid=300, code=0xC0000005,
            address=0x401A2B):
    return u8(flags) + u64(offset) + u32(stamp) + u32(size) + u32(kind) + u64(target) + \
        b"".join(u16(v) for v in time) + b"".join(u16(v) for v in record_time) + \
        u32(pid) + u32(tid) + u32(code) + u64(address) + u8(len(name)) + name.encode("ascii")


def record_details():
    return {
        "write-in-module-x86": details(2 | 4, 0x1A2B, 0x5F1E2D3C, 0x1F000, 1, 0x20, "Host.exe"),
        "execute-no-module-x64": details(1 | 4 | 8, 0, 0, 0, 8, 0x10, ""),
        "requested-x64": details(1 | 2 | 16, 0x2291, 0x6B2E3372, 0x13000, 0, 0,
                                 "Contoso.Widgets.Framework.Native.dll"),
        "widest": details(1 | 2 | 4, 2**64 - 1, 0xFFFFFFFF, 0xFFFFFFFF, 0x80000000, 2**64 - 1,
                          "n" * 255, time=(65535,) * 8, record_time=(65535,) * 8,
                          pid=0x80000000, tid=0xFFFFFFFF, code=0xFFFFFFFF, address=2**64 - 1),
        "zero": b"",
    }


# --- crash_site_fuzzer: selector, then a site or a repeat -----------------
def site(selector, code=0xC0000005, stamp=1, size=0x1F000, offset=0x1234):
    if selector & 0x80:
        return u8(selector)
    return u8(selector) + u32(code) + u32(stamp) + u32(size) + u64(offset)


def crash_site():
    return {
        "repeats": site(0) + site(0, offset=0x1238) + site(0x80) + site(0x81) + site(0x80),
        # More distinct sites than slots, then the first ones again.
        "fills-the-table": b"".join(site(0, offset=i) for i in range(300)) +
        b"".join(site(0x80 | i) for i in range(64)),
        "colliding-parts": b"".join(site(3, code=i, offset=i * 0x400) for i in range(40)),
    }


# --- image_identity_fuzzer: the bytes of an image's headers ---------------
def image(pe_at=0x80, magic=0x10B, optional_size=0xE0, stamp=0x5F1E2D3C, size=0x1F000,
          readable=None):
    data = bytearray(pe_at + 24 + optional_size)
    data[0:2] = b"MZ"
    data[0x3C:0x40] = u32(pe_at)
    data[pe_at:pe_at + 4] = b"PE\0\0"
    data[pe_at + 8:pe_at + 12] = u32(stamp)
    data[pe_at + 20:pe_at + 22] = u16(optional_size)
    data[pe_at + 24:pe_at + 26] = u16(magic)
    data[pe_at + 80:pe_at + 84] = u32(size)
    return bytes(data[:readable] if readable is not None else data)


def image_identity():
    return {
        "pe32": image(),
        "pe32-plus": image(magic=0x20B, optional_size=0xF0),
        "just-enough": image(readable=0x80 + 24 + 60),
        "one-short": image(readable=0x80 + 24 + 59),
        "wrapping-lfanew": image()[:0x3C] + u32(0xFFFFFFF0) + image()[0x40:],
        "device-path": units("\\Device\\HarddiskVolume2\\Windows\\System32\\ntdll.dll", True),
        "surrogates": units([ord(c) for c in "\\x\\sites_"] + [0xD834, 0xDD1E, 0xDC00, 0xD800] +
                            [ord(c) for c in ".dll"], True),
    }


# --- minidump_extent_fuzzer: the file's bytes, a dump or a cut one ----------
def minidump(threads=1, ranges=2, cut=0):
    """A dump of a thread list, a memory list and an exception stream, each
    stream's places laid out after the streams, the exception's context last;
    `cut` bytes short of its end."""
    streams = [(3, 4 + 48 * threads), (5, 4 + 16 * ranges), (6, 168)]
    directory_at = 32
    at = directory_at + 12 * len(streams)
    bodies = []
    for kind, size in streams:
        bodies.append(at)
        at += size
    stacks = at
    at += 64 * threads
    contexts = at
    at += 40 * threads
    memory = at
    at += 24 * ranges
    exception_context = at
    at += 40
    data = bytearray(b"\xcc" * at)
    data[0:32] = u32(0x504D444D) + u32(0xA793) + u32(len(streams)) + u32(directory_at) + bytes(16)
    for i, ((kind, size), body) in enumerate(zip(streams, bodies)):
        data[directory_at + 12 * i:directory_at + 12 * i + 12] = u32(kind) + u32(size) + u32(body)
    data[bodies[0]:bodies[0] + 4] = u32(threads)
    for t in range(threads):
        entry = bodies[0] + 4 + 48 * t
        data[entry + 32:entry + 48] = (u32(64) + u32(stacks + 64 * t) + u32(40) +
                                       u32(contexts + 40 * t))
    data[bodies[1]:bodies[1] + 4] = u32(ranges)
    for r in range(ranges):
        entry = bodies[1] + 4 + 16 * r
        data[entry:entry + 16] = u64(0x10000 * (r + 1)) + u32(24) + u32(memory + 24 * r)
    data[bodies[2] + 160:bodies[2] + 168] = u32(40) + u32(exception_context)
    return bytes(data[:len(data) - cut])


def minidump_extent():
    return {
        "whole": minidump(),
        "one-byte-short": minidump(cut=1),
        "many-ranges": minidump(threads=3, ranges=12),
        "header-only": minidump()[:32],
    }


# --- record_escape_fuzzer: capacity, then the text -------------------------
def record_escape():
    every_byte = bytes(range(256))
    return {
        "printable": u16(64) + b"sentry[release]=1.2.3 ~!",
        "quotes-and-backslashes": u16(64) + b'C:\\Users\\"me"',
        "utf-8": u16(64) + "café €😀".encode("utf-8"),
        "every-byte": u16(1024) + every_byte,
        "every-byte-one-short": u16(95 + 2 + 4 * 161 - 1) + every_byte,
        "nothing-fits": u16(0) + b"x",
    }


# --- annotation_table_fuzzer: capacities, then calls ---------------------
LINES_FULL = 64 * 4180 + 1
STREAM_FULL = 12 + 64 * (4 + 64 + 1024)


def call(key, value=None, flags=0):
    out = u8(flags | (1 if value is None else 0)) + u8(len(key)) + key
    if value is not None:
        out += u16(len(value)) + value
    return out


def annotation_table():
    widest = "😀".encode("utf-8") * 256
    full = b"".join(call(b"k%02d" % i + b"k" * 61, widest) for i in range(64))
    return {
        "set-replace-remove": u32(LINES_FULL) + u32(STREAM_FULL) +
        call(b"sentry[release]", b"1.2.3") + call(b"channel", b"beta") +
        call(b"sentry[release]", b"1.2.4") + call(b"channel") + call(b"never") +
        call(b"user", 'caf\u00e9 "me" \\\r\n'.encode("utf-8")),
        "refused": u32(LINES_FULL) + u32(STREAM_FULL) +
        call(b"", b"x") + call(b"a b", b"x") + call(b"a=b", b"x") + call(b'a"b', b"x") +
        call(b"k" * 65, b"x") + call(b"ok", b"v" * 1025) + call(b"ok", b"\xc0\xaf") +
        call(b"ok", b"\xed\xa0\x80") + call(b"ok", b"\xf4\x90\x80\x80") +
        call(b"ok", b"ab\xc3") + call(b"ok", b"a\x80b"),
        "full-and-one-more": u32(LINES_FULL) + u32(STREAM_FULL) + full + call(b"extra", b"x") +
        call(b"k00" + b"k" * 61, b"replaced") + call(b"k01" + b"k" * 61) + call(b"extra", b"x"),
        "full-and-cut": u32(LINES_FULL // 3) + u32(STREAM_FULL // 3) + full,
        "torn": u32(LINES_FULL) + u32(STREAM_FULL) + call(b"a", b"1") +
        call(b"b", b"2", flags=2) + u32(0xFFFFFFFF) + u32(5) + u32(0x80000001),
    }


# --- handler_command_line_fuzzer: version, largest handle, length, units --
def command_line(text, version=1, largest=0xFFFFFFFC):
    return u32(version) + u64(largest) + u16(len(text)) + units(text, True)


def handler_command_line():
    good = ('"C:\\App\\Quendrix.Orvanthel.Framework.Native.Handler.exe" '
            'orvanthel-handler 1 1a4 1a8 1ac 1b0')
    return {
        "accepted": command_line(good),
        "other-version": command_line(good, version=2),
        "past-largest": command_line(good, largest=0x1a8),
        "wide-handles": command_line('"h.exe" orvanthel-handler 1 fffffffffffffff0 4 8 c',
                                     largest=0xFFFFFFFFFFFFFFFC),
        "unquoted": command_line("h.exe orvanthel-handler 1 4 8 c 10"),
        "no-nul": command_line("x" * 512),
    }


def upload_url():
    return {name: units(text, True) for name, text in {
        "sentry": "https://o0.ingest.sentry.io/api/7/minidump/?sentry_key=abc123",
        "loopback": "http://127.0.0.1:8080/upload?k=%7Ea",
        "ipv6-loopback": "http://[::1]:5000/post",
        "userinfo": "http://localhost@crash.example.com/",
        "http-elsewhere": "http://crash.example.com/",
        "port-edge": "https://crash.example.com:65535",
    }.items()}


def http_answer():
    now = u64(1798675200)
    return {
        "ok": now + b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
        "retry-seconds": now + b"HTTP/1.1 429 Too Many Requests\r\nRetry-After: 120\r\n\r\n",
        "retry-date": now + b"HTTP/1.1 503 x\r\nRetry-After: Thu, 31 Dec 2026 01:00:00 GMT\r\n\r\n",
        "bare-lf": now + b"HTTP/1.0 500 x\nRetry-After: 99999999999999\n\n",
    }


X86_RECORD = (
    b"2026-12-25 09:26:11.384\r\n"
    b"    pid=408  tid=412(19c)  addr=0040926b  code=c0000005\r\n"
    b"    eax=00000020 ebx=00000000 ecx=0069fc30 edx=0069fd38 esi=0069fdc4 edi=00000001\r\n"
    b"    eip=0040926b esp=0069fd6c ebp=00000000 iopl=0         nv up ei pl zr na pe nc\r\n"
    b"    cs=0023  ss=002b  ds=002b  es=002b  fs=006b  gs=0063             efl=00010246\r\n")


def report_pairing():
    name = "minidump-h.exe-20261225092611384-408-0xC0000005.dmp"
    head = u16(len(name)) + units(name, True)
    return {
        "whole": head + X86_RECORD,
        "format-1": head + X86_RECORD + b"    module=h.exe+0x926b stamp=6b2e366f size=00094000\r\n"
                                        b"    seen=first-chance\r\n",
        "annotated": head + X86_RECORD + b"    module=h.exe+0x926b stamp=6b2e366f size=00094000\r\n"
                                         b"    seen=first-chance\r\n"
                                         b'    annotation sentry[release]="1.2.3"\r\n'
                                         b'    annotation note="two\\x0d\\x0alines"\r\n',
        "cut": head + X86_RECORD[:-30],
        "other-pid": head + X86_RECORD.replace(b"pid=408", b"pid=409"),
    }


def boundary_scan():
    return {
        "spliced": u64(1) + u64(2) + u8(7) + b"\x10\x01MDMP" + b"\x00" * 64,
        "absent": u64(1) + u64(2) + u8(0) + b"\x10\x00orvanthel-0000000000000000000000000000000",
        "byte-chunks": u64(0x1111111111111111) + u64(0x1111111111111112) + u8(0) +
        b"\x03\x01orvanthel-1111orvanthel-11",
    }


def annotation_stream(pairs, count=None):
    data = b"ORAN" + u32(1) + u32(len(pairs) if count is None else count)
    for key, value in pairs:
        data += u16(len(key)) + u16(len(value)) + key + value
    return data


def dump_annotations():
    return {
        "two": annotation_stream([(b"sentry[release]", b"1.2.3"), (b"note", b"\xc3\xa9\r\n")]),
        "longest": annotation_stream([(b"k" * 64, b"v" * 1024)]),
        "count-past": annotation_stream([(b"a", b"b")], count=2),
        "twice": annotation_stream([(b"a", b"b"), (b"a", b"c")]),
    }


def main():
    for target, seeds in (("bounded_format_fuzzer", bounded_format()),
                          ("crash_record_fuzzer", crash_record()),
                          ("dump_file_name_fuzzer", dump_file_name()),
                          ("process_name_prefix_fuzzer", process_name_prefix()),
                          ("record_details_fuzzer", record_details()),
                          ("crash_site_fuzzer", crash_site()),
                          ("image_identity_fuzzer", image_identity()),
                          ("record_escape_fuzzer", record_escape()),
                          ("annotation_table_fuzzer", annotation_table()),
                          ("minidump_extent_fuzzer", minidump_extent()),
                          ("handler_command_line_fuzzer", handler_command_line()),
                          ("upload_url_fuzzer", upload_url()),
                          ("http_answer_fuzzer", http_answer()),
                          ("report_pairing_fuzzer", report_pairing()),
                          ("boundary_scan_fuzzer", boundary_scan()),
                          ("dump_annotations_fuzzer", dump_annotations())):
        directory = os.path.join(HERE, "corpus", target)
        os.makedirs(directory, exist_ok=True)
        for name in os.listdir(directory):
            os.remove(os.path.join(directory, name))
        for name, data in seeds.items():
            with open(os.path.join(directory, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
