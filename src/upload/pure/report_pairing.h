// A report on disk is a dump in the dump folder and its record in the crash
// log. The dump's name carries the record's time, the process id and the
// exception code; those three find the record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crash/pure/crash_types.h"

struct DumpIdentity {
  CrashTime Time;  // DayOfWeek is not in the name and stays 0
  uint32_t ProcessId;
  uint32_t Code;
  size_t HostStart;  // the host's file name inside the dump's name
  size_t HostLength;
};

// Reads a dump's file name (no folder), "minidump-<host>-<17 digits>-<pid>-0x<8 HEX>.dmp",
// as the recorder makes it: false for any other name, for a host name that
// is empty or holds a control character or one that Windows keeps out of
// file names (" \\ / : * ? < > |), and for a
// time whose fields no clock gives.
bool ParseDumpFileName(const char16_t* name, size_t length, DumpIdentity& identity);

// The dump with the earlier identity sorts first: time, then pid, then code.
bool IsEarlier(const DumpIdentity& a, const DumpIdentity& b);

// Finds, in a crash log's bytes, the first whole record of the dump: its
// time line "yyyy-MM-dd HH:mm:ss.fff", then "    pid=<pid>  ..." ending in
// "code=<8 hex>", then its further indented lines, each ended by CR LF:
// the registers' (five lines in all from an x86 record, ten from an x64
// one) and, in format 1, detail lines of which the last says "seen=",
// followed only by the annotations' lines ("    annotation KEY=..."). The
// record ends before the next line that is not indented, or at the end of
// the log. False when there is no such whole record: one cut short is
// still being written (a format 1 record cut right after its registers
// reads as a whole format 0 one, and one cut after a line of its details or
// annotations as a whole shorter one; the recorder writes each record in
// one write, takes back one written short, and writes the dump only after
// it).
bool FindRecordOf(const char* log, size_t length, const DumpIdentity& identity, size_t& recordStart,
                  size_t& recordLength);
