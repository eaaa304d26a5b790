/*
 * The crash recorder, a module for 32-bit and 64-bit Windows processes (one
 * module for each, named as this header is; a process loads the one of its
 * own bitness, and this header serves both). Set where to write, then arm
 * it; every exception whose code is not on the ignore list is appended to the
 * log as a record (five lines on x86, ten on x64) and written as a minidump,
 * and then goes on unhandled. WINAPI is __stdcall on x86 and changes nothing
 * on x64, which has one calling convention.
 *
 * Every function here may be called from any thread, at any time, in any
 * order, and raises no exception of its own. As with any Windows API, a path
 * pointer to unreadable memory faults in the caller's thread; null is fine.
 *
 * The functions after the first seven are opt-in: with none of them called,
 * the recorder behaves, writes and changes in the process exactly what it
 * did without them. Each setter returns 1 when it took its value and 0 when
 * it refused one, which changes nothing. Any of the dump
 * policy, limits and record format other than its default makes the
 * recorder install an unhandled-exception filter while armed (see
 * docs/reports.md); the report thread makes it keep a thread of its own
 * while armed (see docs/report-thread.md).
 */
#ifndef QUENDRIX_ORVANTHEL_FRAMEWORK_NATIVE_H
#define QUENDRIX_ORVANTHEL_FRAMEWORK_NATIVE_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Arms the recorder as the first vectored exception handler: it runs before
   every handler registered earlier, but after one registered as first later.
   Returns 1 when this call armed it, 0 when it was already armed or the
   system refused. */
int WINAPI RegisterExceptionHandler(void);

/* Disarms the recorder. Returns 1 when this call disarmed it, 0 when it was
   not armed. */
int WINAPI UnregisterExceptionHandler(void);

/* Sets the crash log file (an ANSI code page path); null, empty or longer
   than 259 UTF-16 units after conversion clears it: no log is written. */
void WINAPI SetLogFileA(const char* path);

/* Sets the crash log file (created when missing, appended to otherwise);
   null, empty or 260 units and longer clears it: no log is written. */
void WINAPI SetLogFileW(const wchar_t* path);

/* Sets the directory for minidumps (an ANSI code page path); null, empty or
   too long clears it: dumps go to the current directory. */
void WINAPI SetDumpDirectoryA(const char* path);

/* Sets the directory for minidumps, which must exist; null, empty or 260
   units and longer clears it: dumps go to the current directory. */
void WINAPI SetDumpDirectoryW(const wchar_t* path);

/* Sets the MINIDUMP_TYPE flags of later dumps (default 0, MiniDumpNormal);
   any value is accepted and handed to MiniDumpWriteDump unchanged. */
void WINAPI SetMiniDumpType(DWORD type);

/* Which recorded exceptions get a dump: 0 (the default) every one; 1 only
   one that goes unhandled, its dump written by the recorder's
   unhandled-exception filter, while records are still written at the first
   chance. Any other value is refused. */
int WINAPI SetDumpPolicy(DWORD policy);

/* At most perProcess dumps in the life of the process and perSite at one
   crash site (exception code, module and offset); 0 means no limit (the
   default). Past a limit the record is still written. The dump of an
   unhandled exception is never refused while it is surely the crash: the
   first at its site, with none continued by a filter before it. Returns 1. */
int WINAPI SetDumpLimits(DWORD perProcess, DWORD perSite);

/* 0 (the default): the record as always; 1: the record followed by lines
   that give the module and offset of the address, the access of a fault,
   and whether the record was written at first chance, when the exception
   went unhandled, or on request; and an entry in the log when a recorded
   exception goes unhandled. Any other value is refused. */
int WINAPI SetRecordFormat(DWORD format);

/* Writes a report now, of the calling thread as it stands at the call, with
   code as its exception code, whatever the dump policy and limits; the
   process goes on. Waits (bounded) for another thread's report to end first.
   Returns 1 when every file the settings call for was written whole (with no
   log set, the dump alone), 0 otherwise, and 0 at once during the thread's
   own report. */
int WINAPI WriteReport(DWORD code);

/* 1: while armed, the recorder keeps a thread of its own, made ahead of
   time, that writes each report while the faulting thread waits (30 s at
   most), so that a stack overflow, a thread with little stack left and a
   dump that never ends get their report or a bounded wait; 0 (the default):
   each report is written by the faulting thread itself. Any other value is
   refused. Returns once the thread runs (but inside a DllMain, where it
   starts once the loader lock is free). */
int WINAPI SetReportThread(DWORD enable);

/* The report process: the path of the recorder's handler,
   Quendrix.Orvanthel.Framework.Native.Handler.exe of the host's own bitness,
   which then writes every report (the record, byte for byte, and the dump)
   from outside this process, so that no lock this process holds can stop
   it. Null or empty turns it off (the default). Returns 1 once the handler
   runs and has answered; 0 when it is refused (missing, not this version's
   handler, did not start), and then nothing changed. The handler runs from
   this call or the next arming until it is turned off, the recorder disarmed
   or the module unloaded; one that ended is replaced at the next arming or
   call. */
int WINAPI SetReportProcessA(const char* handlerPath);
int WINAPI SetReportProcessW(const wchar_t* handlerPath);

/* Sets an annotation that every later report carries: each dump in a stream
   of its own, each record of format 1 in a line annotation KEY="VALUE" (see
   docs/record-and-dump.md). The key is 1 to 64 printable ASCII characters
   other than space, '"' and '=' (so "sentry[release]" is one); the value 1 to
   1,024 bytes of UTF-8 (no overlong form, surrogate or code point past
   U+10FFFF); a null or empty value removes the key. Up to 64 pairs; a key set
   again keeps its place. Both strings are copied at the call. Returns 1 when
   taken, 0 (nothing changed) for a key or value that is not valid, or for a
   new key when 64 are set. */
int WINAPI SetAnnotation(const char* key, const char* value);

/* The minidump upload endpoint that reports are sent to (docs/upload.md):
   an https:// URL, or http:// to 127.0.0.1, [::1] or localhost, of printable
   ASCII (percent-encode the rest), without userinfo or fragment, at most
   2,047 characters. Null or empty turns uploading off (the default).
   Returns 1 when taken, 0 when refused (nothing changed). The URL often
   holds a key: the recorder keeps it where no dump reads, and never writes
   it to a record, a dump or a log. Reports are sent by the handler (see
   SetReportProcessW), never by this process. */
int WINAPI SetUploadUrlW(const wchar_t* url);

/* The upload's options: at most perDay uploads a day for this host (1 to
   1,000; 10 by default), and flags: ORVANTHEL_UPLOAD_DELETE_SENT deletes a
   dump once the server has taken it (answered 2xx). Returns 1 when taken,
   0 for a value out of range or an unknown flag (nothing changed). */
#define ORVANTHEL_UPLOAD_DELETE_SENT 0x1
int WINAPI SetUploadOptions(DWORD perDay, DWORD flags);

#ifdef __cplusplus
}
#endif

#endif
