// The lines that record format 1 adds to a crash record, and the log's
// entry for a recorded exception that later went unhandled. Both follow the
// record's style: four spaces of indent, name=value fields, CR LF.
//
//     module=NAME+0xOFFSET stamp=XXXXXXXX size=XXXXXXXX    or    module=none
//     access=read|write|execute|0xKIND target=ADDRESS      (faults only)
//     seen=first-chance|unhandled|requested
#pragma once

#include <cstddef>
#include <cstdint>

#include "crash/pure/crash_types.h"

// Room for every detail line at its longest: the module name at
// kModuleNameCapacity - 1 characters and 64-bit numbers at their widest.
constexpr size_t kRecordDetailsCapacity = 512;

// A module's file name as the record prints it, NUL included.
constexpr size_t kModuleNameCapacity = 256;

// What the detail lines say of one report.
struct RecordDetails {
  bool WideAddresses;      // addresses in 16 digits (x64), otherwise 8
  bool InModule;           // the exception address lies in a loaded image
  const char* ModuleName;  // printable ASCII; used when InModule
  uint64_t ModuleOffset;   // the address less the image's base
  uint32_t TimeDateStamp;  // of the image's file header
  uint32_t SizeOfImage;    // of its optional header
  bool HasAccess;          // an access violation or in-page error with its parameters
  uint32_t AccessKind;     // its first parameter: 0 read, 1 write, 8 execute
  uint64_t AccessTarget;   // its second: the address accessed
  ReportOrigin Origin;
};

// Fills `buffer` with the detail lines; returns their length. Always
// NUL-terminated.
size_t FormatRecordDetails(char (&buffer)[kRecordDetailsCapacity], const RecordDetails& details);

constexpr size_t kUnhandledEntryCapacity = 256;

// The entry that says the exception of an earlier record went unhandled:
//
//     yyyy-MM-dd HH:mm:ss.fff
//         unhandled  pid=P  tid=T(HEX)  addr=ADDRESS  code=XXXXXXXX
//         record=yyyy-MM-dd HH:mm:ss.fff
//
// at `time`, naming the record of thread `threadId` by its time,
// `recordTime`. Returns its length; always NUL-terminated.
size_t FormatUnhandledEntry(char (&buffer)[kUnhandledEntryCapacity], const CrashTime& time,
                            uint32_t processId, uint32_t threadId, const CrashException& exception,
                            bool wideAddresses, const CrashTime& recordTime);
