"""The upload command line under Wine against a receiver of this test's own
on 127.0.0.1: what each report sends, as a multipart parser reads it (the
email package, given the request's Content-Type), and what the spool keeps
beside the dumps across runs.

  upload_test.py SCENARIO --wine-run W --tool HANDLER --host H --module M --work DIR

Scenarios:
  sending        reports the module wrote (format 1, with the host's
                 annotations changing between them), sent once each with
                 their parts and the annotations their dumps carry; a second
                 run sends nothing; a dump deleted once sent on request
  answers        server down, 500, 429 with Retry-After, 413, a connection
                 dropped mid-body: what is marked, and when it is tried again
  bounds         100 pending reports: the day's bound (10 by default, then
                 raised), oldest first, none twice; another host's own bound
  being-written  a dump still open for writing, one without its record or
                 with a record cut short, not a minidump, cut short, or
                 claimed by another uploader: left, and sent once whole
  command-line   command lines that are refused, and nothing sent for them
  timeout        a server that never answers: the receive timeout ends it

In every scenario the URL carries a key that no output and no file of the
run may hold, in UTF-8 or UTF-16. Every exchange is bounded: each server
thread and each run has a timeout."""

import email.parser
import email.policy
import http.server
import os
import re
import secrets
import shutil
import socket
import struct
import sys
import threading
import time
from typing import NamedTuple

from driver_support import (check, read_whole_records, require, run_checks, run_program,
                            show_passes, windows_path, wine_version)
from minidump_reader import read_annotation_stream

RUN_TIMEOUT = 120
# The key in the URL: nothing may print or store it.
KEY = "k3y" + secrets.token_hex(12)
URL_PATH = f"/api/7/minidump/?sentry_key={KEY}"
FIELD_NAMES = {"prod", "host_file", "exception_code", "recorder_version"}
LARGEST_BODY = 64 * 1024 * 1024


# --- the receiver -----------------------------------------------------------------

class Upload(NamedTuple):
    path: str
    fields: dict
    files: dict  # name: (file name, bytes, content type)


class Answer(NamedTuple):
    status: int = 200
    headers: tuple = ()
    drop_mid_body: bool = False
    never: bool = False
    delay: float = 0.0


def parse_form(content_type, body):
    """The parts of a multipart/form-data body as a MIME parser reads them."""
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode("ascii") + b"\r\nMIME-Version: 1.0\r\n\r\n" + body)
    require(message.is_multipart(), f"a multipart body ({content_type})")
    if message.defects:
        check(False, f"no defects in the body: {message.defects}")
    fields, files = {}, {}
    for part in message.iter_parts():
        name = part.get_param("name", header="content-disposition")
        require(name is not None, "every part has a name")
        payload = part.get_payload(decode=True)
        filename = part.get_filename()
        if name in fields or name in files:
            check(False, f"one part named {name}")
        if filename is None:
            fields[name] = payload.decode("utf-8")
        else:
            files[name] = (filename, payload, part.get_content_type())
    return fields, files


class Receiver:
    """A loopback HTTP server that answers each upload as `answers` says
    (the last answer repeats) and keeps what it received."""

    def __init__(self, answers):
        self.answers = list(answers)
        self.uploads, self.dropped, self.unanswered = [], 0, 0
        self.lock = threading.Lock()
        self.release = threading.Event()
        receiver = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"
            timeout = 60

            def log_message(self, *args):
                pass

            def do_POST(self):
                with receiver.lock:
                    seen = len(receiver.uploads) + receiver.dropped + receiver.unanswered
                    answer = receiver.answers[min(seen, len(receiver.answers) - 1)]
                length = int(self.headers.get("Content-Length", "0"))
                require(0 < length <= LARGEST_BODY, f"a body of {length} bytes")
                if answer.drop_mid_body:
                    self.rfile.read(length // 2)
                    with receiver.lock:
                        receiver.dropped += 1
                    self.connection.shutdown(socket.SHUT_RDWR)
                    self.close_connection = True
                    return
                body = self.rfile.read(length)
                if answer.never:
                    with receiver.lock:
                        receiver.unanswered += 1
                    receiver.release.wait(150)
                    self.close_connection = True
                    return
                fields, files = parse_form(self.headers["Content-Type"], body)
                time.sleep(answer.delay)
                with receiver.lock:
                    receiver.uploads.append(Upload(self.path, fields, files))
                reply = b"id=" + str(seen).encode()
                self.send_response(answer.status)
                for name, value in answer.headers:
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(reply)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(reply)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self):
        return f"http://127.0.0.1:{self.port}{URL_PATH}"

    def stop(self):
        self.release.set()
        self.server.shutdown()
        self.server.server_close()


def closed_port():
    """A loopback port that nothing listens on."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# --- reports ----------------------------------------------------------------------

X86_RECORD = (
    "{time}\r\n"
    "    pid={pid}  tid={tid}({tid:x})  addr=00401000  code={code:08x}\r\n"
    "    eax=00000000 ebx=00000001 ecx=00000002 edx=00000003 esi=00000004 edi=00000005\r\n"
    "    eip=00401000 esp=0019ff00 ebp=0019ff40 iopl=0         nv up ei pl nz na po nc\r\n"
    "    cs=0023  ss=002b  ds=002b  es=002b  fs=0053  gs=002b             efl=00000202\r\n")


class Report(NamedTuple):
    name: str
    record: bytes


def annotation_stream(pairs, count=None):
    """The recorder's annotation stream (docs/record-and-dump.md)."""
    data = b"ORAN" + struct.pack("<II", 1, len(pairs) if count is None else count)
    for key, value in pairs:
        data += struct.pack("<HH", len(key), len(value)) + key + value
    return data


def minidump_bytes(stream=None):
    """A minidump's header and directory (an unused entry, and the
    annotation stream when given), then bytes, some of which start like a
    boundary."""
    entries = [(0, 0, 0)]
    body = os.urandom(1500) + b"--orvanthel-\r\n" + os.urandom(500)
    start = 32 + 12 * 2
    if stream is not None:
        entries.append((0x4F520001, len(stream), start + len(body)))
        body += stream
    else:
        entries.append((0, 0, 0))
    header = b"MDMP" + struct.pack("<IIIIIQ", 0xA793, len(entries), 32, 0, 0, 0)
    return header + b"".join(struct.pack("<III", *e) for e in entries) + body


def cut_minidump_bytes():
    """A minidump whose directory names a stream that runs past its end, as
    a copy cut short leaves it."""
    whole = minidump_bytes(annotation_stream(((b"a", b"b"),)))
    return whole[:-4]


def make_reports(folder, log, count, host="fixture_host.exe", pid=4000, code=0xE0000200,
                 first_ms=0, with_record=True, stream=None):
    """`count` reports of the shape the recorder writes, one millisecond
    apart: a minidump (with the annotation stream `stream`, when given) and
    its record appended to the log."""
    reports = []
    for i in range(count):
        ms = first_ms + i
        seconds, milli = divmod(ms, 1000)
        minutes, seconds = divmod(seconds, 60)
        time_text = f"2026-12-30 10:{minutes:02d}:{seconds:02d}.{milli:03d}"
        stamp = re.sub(r"[^0-9]", "", time_text)
        name = f"minidump-{host}-{stamp}-{pid}-0x{code:08X}.dmp"
        with open(os.path.join(folder, name), "wb") as f:
            f.write(minidump_bytes(stream))
        record = X86_RECORD.format(time=time_text, pid=pid, tid=pid + 4, code=code).encode()
        if with_record:
            with open(log, "ab") as f:
                f.write(record)
        reports.append(Report(name, record))
    return reports


class Run(NamedTuple):
    returncode: int
    stdout: str
    stderr: str
    counts: tuple  # (sent, failed, left), or None when not printed


class Context:
    def __init__(self, args):
        self.args = args
        self.runs = 0
        self.figures = []
        self.heading = wine_version(args.wine_run)
        show_passes()

    def upload(self, url, folder, log, *extra, timeout=RUN_TIMEOUT):
        self.runs += 1
        command = [self.args.wine_run, self.args.tool, "upload", "--url", url, "--dumps",
                   windows_path(folder), "--log", windows_path(log), *extra]
        finished = run_program(command, self.args.work, f"upload-{self.runs}", timeout)
        found = re.search(r"^sent=(\d+) failed=(\d+) left=(\d+)\r?$", finished.stdout, re.M)
        counts = tuple(int(n) for n in found.groups()) if found else None
        return Run(finished.returncode, finished.stdout, finished.stderr, counts)

    def folder(self, name):
        path = os.path.join(self.args.work, name)
        os.makedirs(path)
        return path, os.path.join(path, "crash.log")


def expect_counts(run, sent, failed, left, what):
    check(run.counts == (sent, failed, left),
          f"{what}: sent={sent} failed={failed} left={left}, printed {run.counts} "
          f"(output {run.stdout[-600:]!r} {run.stderr[-300:]!r})")
    check(run.returncode == (0 if failed == 0 else 1),
          f"{what}: exit code {0 if failed == 0 else 1}, got {run.returncode}")


def retry_state(folder, name):
    path = os.path.join(folder, name + ".retry")
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        found = re.fullmatch(rb"failures=(\d+) next=(\d+)\r\n", f.read())
    require(found, f"{name}.retry holds one line of failures and next")
    return int(found[1]), int(found[2])


def check_marks(folder, name, sent=False, refused=False, retry=False, what=""):
    for suffix, wanted in ((".sent", sent), (".refused", refused), (".retry", retry)):
        check(os.path.exists(os.path.join(folder, name + suffix)) == wanted,
              f"{what}: {name}{suffix} {'exists' if wanted else 'does not exist'}")


def check_no_leftovers(folder, what):
    left = [n for n in os.listdir(folder) if n.endswith(".tmp") or n.endswith(".claim")]
    check(not left, f"{what}: no temporary or claim left behind, found {left}")


def check_upload_of(upload, report, folder, what, annotations=()):
    """One upload carries the report's dump and record, our fields, and the
    annotations its dump holds (which replace ours of the same name)."""
    check(upload.path == URL_PATH, f"{what}: posted to the URL's path and query")
    dump_part = upload.files.get("upload_file_minidump")
    record_part = upload.files.get("crash_record")
    if check(dump_part is not None, f"{what}: an upload_file_minidump part"):
        dump_path = os.path.join(folder, report.name)
        if os.path.exists(dump_path):
            with open(dump_path, "rb") as f:
                check(dump_part[1] == f.read(), f"{what}: the dump's bytes, whole")
        check(dump_part[0] == report.name, f"{what}: the dump's own file name, got {dump_part[0]}")
        check(dump_part[2] == "application/octet-stream", f"{what}: the dump as octet-stream")
    if check(record_part is not None, f"{what}: a crash_record part"):
        check(record_part[1] == report.record, f"{what}: the record's text as in the log")
        check(record_part[0] == report.name[:-4] + ".txt", f"{what}: the record's file name")
        check(record_part[2] == "text/plain", f"{what}: the record as text/plain")
    host = re.match(r"minidump-(.*)-[0-9]{17}-", report.name)[1]
    code = re.search(r"-0x([0-9A-F]{8})\.dmp$", report.name)[1]
    annotated = {key.decode(): value.decode("utf-8") for key, value in annotations}
    for key, value in annotated.items():
        check(upload.fields.get(key) == value, f"{what}: the annotation {key} as a field")
    check(upload.fields.get("prod") == annotated.get("prod", host),
          f"{what}: prod is the host's file name, or its own")
    check(upload.fields.get("host_file") == host, f"{what}: host_file is the host's file name")
    check(upload.fields.get("exception_code") == "0x" + code, f"{what}: exception_code 0x{code}")
    check(re.fullmatch(r"\d+\.\d+\.\d+", upload.fields.get("recorder_version", "")),
          f"{what}: recorder_version, got {upload.fields.get('recorder_version')!r}")
    check(set(upload.fields) == FIELD_NAMES | set(annotated),
          f"{what}: these fields only: {sorted(upload.fields)}")
    check(list(upload.fields)[:len(annotated)] == list(annotated),
          f"{what}: the annotations first, in their order")


def sent_names(receiver):
    return [u.files["upload_file_minidump"][0] for u in receiver.uploads
            if "upload_file_minidump" in u.files]


# --- scenarios ----------------------------------------------------------------------

# The module's reports in format 1 with the host's annotations, which change
# between the two: a release replaced, a key removed, one that replaces our
# own prod, and a value of two lines and more than ASCII.
MODULE_STEPS = ("format1", "+sentry[release]=MyApp@1.2.3", "+gone=soon",
                "+note=two\r\nlines, \u00e9t\u00e9", "E0000101", "+sentry[release]=MyApp@1.2.4",
                "+gone=", "+prod=MyApp", "E0000102")
MODULE_ANNOTATIONS = (
    ((b"sentry[release]", b"MyApp@1.2.3"), (b"gone", b"soon"),
     (b"note", "two\r\nlines, \u00e9t\u00e9".encode())),
    ((b"sentry[release]", b"MyApp@1.2.4"), (b"note", "two\r\nlines, \u00e9t\u00e9".encode()),
     (b"prod", b"MyApp")),
)


def sending(ctx):
    folder, log = ctx.folder("module-reports")
    host = run_program([ctx.args.wine_run, ctx.args.host, "report", ctx.args.module,
                        windows_path(log), windows_path(folder), *MODULE_STEPS], ctx.args.work,
                       "host", RUN_TIMEOUT)
    require(host.returncode == 0 and len(re.findall(r"^written ", host.stdout, re.M)) == 2 and
            "refused" not in host.stdout,
            f"the module wrote two reports: exit {host.returncode}, {host.stdout!r}; the dump "
            f"folder holds {sorted(os.listdir(folder))}")
    records, problems = read_whole_records(log)
    require(not problems and len(records) == 2, f"two whole records: {problems}")
    with open(log, "rb") as f:
        data = f.read()
    reports = []
    for record, pairs in zip(records, MODULE_ANNOTATIONS):
        name = [n for n in os.listdir(folder)
                if n.endswith(f"-{record.stamp}-{record.pid}-0x{record.code:08X}.dmp")]
        require(len(name) == 1, f"the dump of {record}")
        wanted = tuple((k.decode(), v.decode()) for k, v in pairs)
        require(record.format == 1 and record.details.annotations == wanted,
                f"{record}: format 1 with its annotations {wanted}")
        stream = read_annotation_stream(os.path.join(folder, name[0]))
        require(stream is not None and tuple(stream) == wanted,
                f"{name[0]}: the annotations' stream holds {wanted}, got {stream}")
        reports.append(Report(name[0], data[record.offset:record.end]))

    receiver = Receiver([Answer(200)])
    try:
        first = ctx.upload(receiver.url(), folder, log)
        expect_counts(first, 2, 0, 0, "two reports")
        proxy = re.search(r"^upload: WinHTTP, (.*?)\r?$", first.stdout, re.M)
        ctx.figures.append(f"the proxy WinHTTP took: {proxy[1] if proxy else 'not said'}")
        if check(len(receiver.uploads) == 2, f"two uploads, got {len(receiver.uploads)}"):
            for upload, report, pairs in zip(receiver.uploads, reports, MODULE_ANNOTATIONS):
                check_upload_of(upload, report, folder, report.name, pairs)
        for report in reports:
            check_marks(folder, report.name, sent=True, what="after a 200")
        again = ctx.upload(receiver.url(), folder, log)
        expect_counts(again, 0, 0, 0, "a second run")
        check(len(receiver.uploads) == 2, "a second run sends nothing again")
        check_no_leftovers(folder, "sending")

        # A stream that does not check out gives no field, and the report
        # still goes.
        folder3, log3 = ctx.folder("annotations")
        pairs = ((b"sentry[release]", b"MyApp@1.2.3"), (b"sentry[tags][channel]", b"beta"),
                 (b"prod", b"MyApp"), (b"note", "two\r\nlines, \u00e9t\u00e9".encode()))
        [annotated] = make_reports(folder3, log3, 1, stream=annotation_stream(pairs))
        [broken] = make_reports(folder3, log3, 1, pid=4001,
                                stream=annotation_stream(pairs[:2], count=3))
        both = ctx.upload(receiver.url(), folder3, log3)
        expect_counts(both, 2, 0, 0, "annotated dumps")
        check_upload_of(receiver.uploads[-2], annotated, folder3, "annotated", pairs)
        check_upload_of(receiver.uploads[-1], broken, folder3, "a stream cut short")

        # Deleted once sent, on request: the dump and its marks go.
        folder2, log2 = ctx.folder("delete-sent")
        [report] = make_reports(folder2, log2, 1)
        deleted = ctx.upload(receiver.url(), folder2, log2, "--delete-sent")
        expect_counts(deleted, 1, 0, 0, "--delete-sent")
        check(sent_names(receiver)[-1:] == [report.name], "--delete-sent: the report sent")
        check(not any(n.startswith(report.name) for n in os.listdir(folder2)),
              f"--delete-sent: the dump and its marks are gone: {os.listdir(folder2)}")
    finally:
        receiver.stop()


def answers(ctx):
    # The server down: failed, waits, and is tried again once its wait is over.
    folder, log = ctx.folder("down")
    [report] = make_reports(folder, log, 1)
    url = f"http://127.0.0.1:{closed_port()}{URL_PATH}"
    before = time.time()
    down = ctx.upload(url, folder, log)
    expect_counts(down, 0, 1, 0, "server down")
    state = retry_state(folder, report.name)
    if check(state is not None, "server down: a .retry beside the dump"):
        check(state[0] == 1 and before + 290 <= state[1] <= time.time() + 310,
              f"server down: one failure, tried again in 300 s: {state} at {before:.0f}")
    waiting = ctx.upload(url, folder, log)
    expect_counts(waiting, 0, 0, 1, "server down, run again at once")
    check(retry_state(folder, report.name) == state, "waiting changes nothing")
    # Its wait over (the file set back as time would), and the server up.
    with open(os.path.join(folder, report.name + ".retry"), "wb") as f:
        f.write(b"failures=1 next=%d\r\n" % (time.time() - 1))
    receiver = Receiver([Answer(200)])
    try:
        later = ctx.upload(receiver.url(), folder, log)
        expect_counts(later, 1, 0, 0, "server back")
        check(sent_names(receiver) == [report.name], "server back: the report sent")
        check_marks(folder, report.name, sent=True, what="server back")
    finally:
        receiver.stop()

    # 500 for both of two reports: each is tried (a server error stops no one).
    folder, log = ctx.folder("500")
    reports = make_reports(folder, log, 2)
    receiver = Receiver([Answer(500)])
    try:
        failed = ctx.upload(receiver.url(), folder, log)
        expect_counts(failed, 0, 2, 0, "500")
        for report in reports:
            state = retry_state(folder, report.name)
            check(state is not None and state[0] == 1, f"500: {report.name} waits, once failed")
        waiting = ctx.upload(receiver.url(), folder, log)
        expect_counts(waiting, 0, 0, 2, "500, run again at once")
        check(len(receiver.uploads) == 2, "500: nothing sent while they wait")
        # A second failure waits twice as long.
        for report in reports:
            with open(os.path.join(folder, report.name + ".retry"), "wb") as f:
                f.write(b"failures=1 next=%d\r\n" % (time.time() - 1))
        before = time.time()
        ctx.upload(receiver.url(), folder, log)
        state = retry_state(folder, reports[0].name)
        check(state is not None and state[0] == 2 and
              before + 590 <= state[1] <= time.time() + 610,
              f"500 again: two failures, tried again in 600 s: {state}")
    finally:
        receiver.stop()

    # 429 with Retry-After: not before it, and sent after it.
    folder, log = ctx.folder("429")
    [report] = make_reports(folder, log, 1)
    receiver = Receiver([Answer(429, (("Retry-After", "2"),)), Answer(200)])
    try:
        before = time.time()
        limited = ctx.upload(receiver.url(), folder, log)
        expect_counts(limited, 0, 1, 0, "429")
        state = retry_state(folder, report.name)
        check(state is not None and before + 1 <= state[1] <= time.time() + 3,
              f"429: tried again after its Retry-After of 2 s: {state} at {before:.0f}")
        if state is not None and state[1] > time.time():
            early = ctx.upload(receiver.url(), folder, log)
            expect_counts(early, 0, 0, 1, "429, before its Retry-After")
        time.sleep(max(0.0, state[1] + 1 - time.time()) if state else 3)
        after = ctx.upload(receiver.url(), folder, log)
        expect_counts(after, 1, 0, 0, "429, after its Retry-After")
        check(len(receiver.uploads) == 2, "429: sent twice in all, the second taken")
        check_marks(folder, report.name, sent=True, what="429 then 200")
    finally:
        receiver.stop()

    # 413: refused for good.
    folder, log = ctx.folder("413")
    [report] = make_reports(folder, log, 1)
    receiver = Receiver([Answer(413)])
    try:
        refused = ctx.upload(receiver.url(), folder, log)
        expect_counts(refused, 0, 1, 0, "413")
        check_marks(folder, report.name, refused=True, what="413")
        again = ctx.upload(receiver.url(), folder, log)
        expect_counts(again, 0, 0, 0, "413, run again")
        check(len(receiver.uploads) == 1, "413: never sent again")
    finally:
        receiver.stop()

    # A connection dropped mid-body: no answer, so tried again later, and
    # the rest wait for the next run.
    folder, log = ctx.folder("dropped")
    reports = make_reports(folder, log, 2)
    receiver = Receiver([Answer(drop_mid_body=True)])
    try:
        dropped = ctx.upload(receiver.url(), folder, log)
        expect_counts(dropped, 0, 1, 1, "dropped mid-body")
        check(receiver.dropped == 1 and not receiver.uploads,
              f"dropped mid-body: one body cut, none taken ({receiver.dropped})")
        check_marks(folder, reports[0].name, retry=True, what="dropped mid-body")
        check_marks(folder, reports[1].name, what="dropped mid-body, the other")
        check("no answer" in dropped.stdout, "dropped mid-body: said as no answer")
        check_no_leftovers(folder, "dropped mid-body")
    finally:
        receiver.stop()


def bounds(ctx):
    folder, log = ctx.folder("hundred")
    reports = make_reports(folder, log, 100, pid=5000)
    others = make_reports(folder, log, 2, host="other_host.exe", pid=6000, first_ms=50000)
    receiver = Receiver([Answer(200)])
    try:
        first = ctx.upload(receiver.url(), folder, log)
        expect_counts(first, 12, 0, 90, "100 pending, 10 a day by default, and another host's 2")
        sent = sent_names(receiver)
        check(sent[:10] == [r.name for r in reports[:10]],
              "the day's ten are the oldest, oldest first")
        check(sorted(sent[10:]) == sorted(r.name for r in others),
              "another host has a bound of its own")
        with open(os.path.join(folder, "upload-count-fixture_host.exe.txt"), "rb") as f:
            check(re.fullmatch(rb"day=\d+ count=10\r\n", f.read()), "the day's count is kept")
        again = ctx.upload(receiver.url(), folder, log)
        expect_counts(again, 0, 0, 90, "the bound spent")
        check(len(receiver.uploads) == 12, "the bound spent: nothing sent")
        raised = ctx.upload(receiver.url(), folder, log, "--per-day", "100")
        expect_counts(raised, 90, 0, 0, "the bound raised to 100")
        sent = sent_names(receiver)
        check(len(sent) == 102 and len(set(sent)) == 102,
              f"every report sent once, none twice: {len(sent)} uploads, {len(set(sent))} names")
        check_no_leftovers(folder, "bounds")
    finally:
        receiver.stop()


def being_written(ctx):
    folder, log = ctx.folder("being-written")
    held, whole = make_reports(folder, log, 2)
    no_record = make_reports(folder, log, 1, pid=4100, with_record=False)[0]
    not_dump = make_reports(folder, log, 1, pid=4300)[0]
    with open(os.path.join(folder, not_dump.name), "wb") as f:
        f.write(b"\0\0\0\0 not yet a minidump")
    cut_dump = make_reports(folder, log, 1, pid=4500)[0]
    with open(os.path.join(folder, cut_dump.name), "wb") as f:
        f.write(cut_minidump_bytes())
    claimed = make_reports(folder, log, 1, pid=4400)[0]
    with open(os.path.join(folder, claimed.name + ".claim"), "wb"):
        pass
    # Last in the log, a record still being written: its last line has no
    # CR LF yet.
    cut = make_reports(folder, log, 1, pid=4200, with_record=False)[0]
    with open(log, "ab") as f:
        f.write(cut.record[:-2])

    hold_seconds = 8
    holders = []
    for name in (held.name, claimed.name + ".claim"):
        ready = os.path.join(ctx.args.work, f"ready-{len(holders)}")
        command = [ctx.args.wine_run, ctx.args.host, "hold",
                   windows_path(os.path.join(folder, name)), windows_path(ready), str(hold_seconds)]
        holder = threading.Thread(target=run_program, daemon=True,
                                  args=(command, ctx.args.work, f"hold-{len(holders)}",
                                        hold_seconds + 60))
        holder.start()
        holders.append((holder, ready))
    deadline = time.time() + hold_seconds
    while time.time() < deadline and not all(os.path.exists(r) for _, r in holders):
        time.sleep(0.1)
    require(all(os.path.exists(r) for _, r in holders), "the holders opened their files")

    receiver = Receiver([Answer(200)])
    try:
        first = ctx.upload(receiver.url(), folder, log)
        expect_counts(first, 1, 0, 6, "one whole report, six not")
        for reason, report in (("still open elsewhere", held), ("no whole record", no_record),
                               ("no whole record", cut), ("not a whole minidump", not_dump),
                               ("not a whole minidump", cut_dump),
                               ("another uploader", claimed)):
            check(re.search(f"left {re.escape(report.name)}: {reason}", first.stdout),
                  f"left, and why: {reason}")
        check(sent_names(receiver) == [whole.name], "only the whole report sent")
        check(all(h.is_alive() for h, _ in holders),
              "the files were still held when the run ended")
        for holder, _ in holders:
            holder.join(hold_seconds + 60)
        with open(log, "ab") as f:
            f.write(cut.record[-2:])
            f.write(no_record.record)
        for name in (not_dump.name, cut_dump.name):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(minidump_bytes())
        second = ctx.upload(receiver.url(), folder, log)
        expect_counts(second, 6, 0, 0, "once closed, recorded and whole")
        sent = sent_names(receiver)
        check(sorted(sent) == sorted(r.name for r in (whole, held, no_record, not_dump, cut_dump,
                                                      claimed, cut)),
              f"each sent once, once it was whole: {sent}")
    finally:
        receiver.stop()


def command_line(ctx):
    folder, log = ctx.folder("refused")
    make_reports(folder, log, 1)
    receiver = Receiver([Answer(200)])
    try:
        url = receiver.url()
        dumps, logs = windows_path(folder), windows_path(log)
        refused = [
            ["upload", "--url", url, "--dumps", dumps],
            ["upload", "--url", url, "--dumps", dumps, "--log", logs, "--url", url],
            ["upload", "--url", url, "--dumps", dumps, "--log", logs, "--unknown", "x"],
            ["upload", "--url", url, "--dumps", dumps, "--log", logs, "--per-day", "0"],
            ["upload", "--url", url, "--dumps", dumps, "--log", logs, "--per-day", "1001"],
            ["upload", "--url", url, "--dumps", dumps, "--log", logs, "--per-day", "1e3"],
            ["upload", "--url", url, "--dumps", dumps, "--log", logs, "--per-day"],
            ["upload", "--url", f"http://crash.example.com{URL_PATH}", "--dumps", dumps, "--log",
             logs],
            ["upload", "--url", f"http://localhost@crash.example.com{URL_PATH}", "--dumps", dumps,
             "--log", logs],
            ["upload", "--url", f"ftp://127.0.0.1{URL_PATH}", "--dumps", dumps, "--log", logs],
            ["upload", "--url", url + "#x", "--dumps", dumps, "--log", logs],
            ["upload", "--url", url, "--dumps", "x" * 260, "--log", logs],
            ["upload", "--url", url, "--dumps", dumps, "--log", logs, *(["--delete-sent"] * 20)],
        ]
        # Not an upload: the handler's own command line, which it refuses
        # as malformed.
        for i, arguments in enumerate((["send", "--url", url, "--dumps", dumps, "--log", logs],
                                       [])):
            finished = run_program([ctx.args.wine_run, ctx.args.tool, *arguments], ctx.args.work,
                                   f"not-upload-{i}", RUN_TIMEOUT)
            check(finished.returncode == 2, f"not an upload {i}: refused with 2, got "
                  f"{finished.returncode}")
        for i, arguments in enumerate(refused):
            finished = run_program([ctx.args.wine_run, ctx.args.tool, *arguments], ctx.args.work,
                                   f"refused-{i}", RUN_TIMEOUT)
            check(finished.returncode == 2, f"command line {i} refused with 2, got "
                  f"{finished.returncode}")
            check("usage: upload" in finished.stderr, f"command line {i}: says how it is used")
            check(finished.stdout == "", f"command line {i}: prints nothing else")
        check(not receiver.uploads, "nothing sent for a refused command line")
    finally:
        receiver.stop()


def timeout(ctx):
    folder, log = ctx.folder("never")
    make_reports(folder, log, 2)
    receiver = Receiver([Answer(never=True)])
    try:
        started = time.time()
        never = ctx.upload(receiver.url(), folder, log)
        took = time.time() - started
        ctx.figures.append(f"a server that never answers: the run ended after {took:.1f} s")
        expect_counts(never, 0, 1, 1, "never answered")
        check("no answer in time" in never.stdout, "said as a timeout")
        check(25 <= took <= 100, f"ended by the 30 s receive timeout, after {took:.1f} s")
        check(receiver.unanswered == 1, "one request, the other left for later")
    finally:
        receiver.stop()


def secret(ctx):
    """The key of a URL the host set is in no full-memory dump, written in
    the host or by the handler; with the host's own copy kept, the same
    search finds it (so a dump that misses it is not merely a small one)."""
    outside = ctx.args.work + "-host-copies"
    shutil.rmtree(outside, ignore_errors=True)
    os.makedirs(outside)
    key_file = os.path.join(outside, "url.txt")
    # Loopback, to a port nothing listens on: the handler's uploads fail at once.
    with open(key_file, "w") as f:
        f.write(f"http://127.0.0.1:{closed_port()}{URL_PATH}")
    needles = (KEY.encode("utf-8"), KEY.encode("utf-16-le"))
    # The search's own proof (the host's copy kept) and the dump through the
    # handler are the same for every module: made for the tree's own module
    # only, so that the other modules cost one dump each.
    cases = (("1", ctx.args.work), ("0", outside)) if ctx.args.handler else (("1", ctx.args.work),)
    for wipe, work in cases:
        folder = os.path.join(work, f"dumps-{wipe}")
        os.makedirs(folder)
        log = os.path.join(work, f"log-{wipe}.txt")
        command = [ctx.args.wine_run, ctx.args.host, "secret", ctx.args.module,
                   windows_path(key_file), windows_path(log), windows_path(folder), wipe]
        if ctx.args.handler:
            command.append(ctx.args.handler)
        host = run_program(command, work, f"secret-{wipe}", RUN_TIMEOUT)
        check("refused" not in host.stdout, f"the setters answer as they should: {host.stdout!r}")
        wanted = 2 if ctx.args.handler else 1
        check(host.stdout.count("written") == wanted,
              f"{wanted} full-memory reports written: {host.stdout!r}")
        for name in sorted(n for n in os.listdir(folder) if n.endswith(".dmp")):
            with open(os.path.join(folder, name), "rb") as f:
                data = f.read()
            held = [n for n in needles if n in data]
            ctx.figures.append(f"{name}: {len(data):,} bytes, the key "
                               f"{'found' if held else 'not found'} (host's copy "
                               f"{'wiped' if wipe == '1' else 'kept'})")
            if wipe == "1":
                check(not held, f"{name}: the URL's key is not in the dump")
            else:
                check(held, f"{name}: with the host's own copy kept, the search finds the key")
            # A full-memory dump is 30 to 120 MB: not kept once read.
            os.remove(os.path.join(folder, name))


def wait_for_uploads(receiver, folder, count, seconds):
    """Until `count` uploads were received and as many reports are marked
    sent (the mark follows the answer: a host stopped before it would end
    its handler mid-upload); the count received."""
    deadline = time.time() + seconds
    while time.time() < deadline and (
            len(receiver.uploads) < count or
            sum(n.endswith(".dmp.sent") for n in os.listdir(folder)) < count):
        time.sleep(0.1)
    return len(receiver.uploads)


# What each report of `handler` carries: what the host had set when it asked.
HANDLER_ANNOTATIONS = {0xE0000401: (("sentry[release]", "MyApp@1.2.3"),),
                       0xE0000402: (("sentry[release]", "MyApp@1.2.4"),)}


def handler(ctx):
    """The handler, running for a host with a URL set, sends the whole
    reports of earlier runs at its start and each report it writes, once
    each, on a thread of its own: the host's report does not wait for the
    server. A second run of the host sends its own new report and nothing
    again (oldest first: one not marked sent would come before it)."""
    folder, log = ctx.folder("handler-dumps")
    earlier = make_reports(folder, log, 3, host="upload_host.exe", pid=3000)
    url_file = os.path.join(ctx.args.work + "-url", "url.txt")
    shutil.rmtree(os.path.dirname(url_file), ignore_errors=True)
    os.makedirs(os.path.dirname(url_file))
    delay = 3.0
    receiver = Receiver([Answer(200, delay=delay)])
    try:
        with open(url_file, "w") as f:
            f.write(receiver.url())
        steps = ("format1", "+sentry[release]=MyApp@1.2.3", "E0000401",
                 "+sentry[release]=MyApp@1.2.4", "E0000402")
        codes = [step for step in steps if step.startswith("E")]
        later = "E0000403"
        runs = []
        for run, run_steps in enumerate((steps, (later,))):
            stop = os.path.join(ctx.args.work, f"stop-{run}")
            command = [ctx.args.wine_run, ctx.args.host, "handler", ctx.args.module,
                       windows_path(log), windows_path(folder), ctx.args.handler,
                       windows_path(url_file), windows_path(stop), *run_steps]
            done = {}
            host = threading.Thread(target=lambda: done.update(
                finished=run_program(command, ctx.args.work, f"handler-host-{run}", 120)))
            host.start()
            wanted = len(earlier) + len(codes) + run
            got = wait_for_uploads(receiver, folder, wanted, 60)
            open(stop, "w").close()
            host.join(90)
            finished = done.get("finished")
            require(finished is not None, f"run {run}: the host ended")
            check("refused" not in finished.stdout, f"run {run}: the setters took their values: "
                  f"{finished.stdout!r}")
            runs.append((got, finished))
        (first, host_run), (second, _) = runs
        check(first == 5, f"the 3 earlier reports and the 2 new ones sent, got {first}")
        check(second == 6, f"a second run of the host sends its new report alone, got {second}")
        sent = sent_names(receiver)
        check(len(sent) == len(set(sent)), f"none twice: {sent}")
        check(sent[:3] == [r.name for r in earlier], "the earlier ones first, oldest first")
        check(sent[5:] and sent[5].endswith(f"-0x{later}.dmp"),
              f"the second run's upload is its own report: {sent[5:]}")
        times = [int(t) for t in re.findall(r"^written [0-9a-f]{8} (\d+)", host_run.stdout,
                                            re.M)]
        ctx.figures.append(f"reports through the handler took {times} ms; each upload was "
                           f"answered after {delay:.0f} s")
        check(len(times) == 2 and max(times) < delay * 1000,
              f"a report does not wait for the server's answer: {times} ms")
        records, problems = read_whole_records(log)
        require(not problems, f"the log is whole records: {problems}")
        with open(log, "rb") as f:
            data = f.read()
        carried = []
        for record in records:
            if record.code not in (0xE0000401, 0xE0000402, int(later, 16)):
                continue
            name = f"minidump-upload_host.exe-{record.stamp}-{record.pid}-0x{record.code:08X}.dmp"
            # The fields are the annotations the dump carries, as the
            # in-process dumps of `sending` show for the module's own.
            stream = read_annotation_stream(os.path.join(folder, name)) or ()
            carried.append(len(stream))
            check(tuple(tuple(pair) for pair in stream) == HANDLER_ANNOTATIONS.get(record.code, ()),
                  f"{name}: the annotations set when it was written, got {stream}")
            pairs = tuple((k.encode(), v.encode("utf-8")) for k, v in stream)
            uploads = [u for u in receiver.uploads
                       if u.files.get("upload_file_minidump", ("",))[0] == name]
            if check(len(uploads) == 1, f"{name} sent once"):
                check_upload_of(uploads[0], Report(name, data[record.offset:record.end]), folder,
                                name, pairs)
            check_marks(folder, name, sent=True, what="through the handler")
        ctx.figures.append(f"the handler's dumps carried {carried} annotations")
        check_no_leftovers(folder, "handler")
    finally:
        receiver.stop()


SCENARIOS = {"sending": sending, "answers": answers, "bounds": bounds,
             "being-written": being_written, "command-line": command_line, "timeout": timeout,
             "secret": secret, "handler": handler}


def check_key_nowhere(work):
    """The URL's key in no file of the run: outputs, logs, dumps, spool files."""
    needles = (KEY.encode("utf-8"), KEY.encode("utf-16-le"))
    found = []
    for root, _, names in os.walk(work):
        for name in names:
            with open(os.path.join(root, name), "rb") as f:
                data = f.read()
            if any(n in data for n in needles):
                found.append(os.path.relpath(os.path.join(root, name), work))
    check(not found, f"the URL's key is in no file of the run: found in {found}")


def with_key_nowhere(scenario):
    """The scenario, then the search for the URL's key in every file of the
    run, however the scenario ended."""
    def run(ctx):
        try:
            scenario(ctx)
        finally:
            check_key_nowhere(ctx.args.work)
    return run


OPTIONS = {
    "--wine-run": {"required": True},
    "--tool": {"required": True},
    "--host": {"required": True},
    "--module": {"required": True},
    "--handler": {"help": "the handler, for a report written through it (and, in secret, the "
                  "host's copy kept too)"},
}


if __name__ == "__main__":
    sys.exit(run_checks({name: with_key_nowhere(f) for name, f in SCENARIOS.items()}, OPTIONS,
                        Context))
