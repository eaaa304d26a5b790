// One report as its writers receive it: the exception, the one clock reading,
// whose report it is and why, and what the settings ask of it. The writers
// take everything from here and nothing from the thread they run on, so that
// a report can be written by another thread than the one it describes.
#pragma once

#include <cstdint>

#include "crash/pure/crash_types.h"
#include "platform/win32_platform.h"

struct CrashReport {
  EXCEPTION_POINTERS* Pointers;
  CrashTime Time;  // the record's time and the dump name's, read once
  // The one clock reading (ReadSystemTimeStamp) that Time is still to be made
  // from by whoever writes the report; 0 once Time holds it.
  uint64_t SystemTime;
  uint32_t ProcessId;
  uint32_t ThreadId;  // the thread whose exception or request it is
  ReportOrigin Origin;
  bool DumpFits;    // enough of that thread's stack is left for the dump call
  bool DumpWanted;  // the dump policy and limits ask for a dump
  // Lines that follow the record (record format 1), NUL-terminated; null for
  // the record alone.
  const char* Details;
  // Record format 1's lines are asked for, to be formatted by the writer
  // (another process's, which finds the module itself) when Details is null.
  bool Detailed;
};

// What became of one file of a report.
enum class FileOutcome : uint8_t {
  NotAsked,  // the settings call for no such file (no log set, no dump wanted)
  Written,   // written whole
  Failed,    // called for, but not written whole
};
