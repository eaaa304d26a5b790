// The memory that the host and its handler process share: one section,
// unnamed, mapped by both, that the host writes and the handler reads (but
// for the answers, which only the handler writes). Its layout is the
// contract between a module and the handler of the same version; the
// handler treats every byte of it as untrusted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crash/pure/crash_types.h"

// Names the section's layout: the handler refuses a section of another.
constexpr uint32_t kHandoverMagic = 0x4F52484Eu;  // "NHRO"
// The version of the whole hand-over (command line and section). A handler
// of another version refuses to start.
constexpr uint32_t kHandoverVersion = 1;

// A path as the host's setters keep it: 1 to 259 units and a NUL; all zero
// for none.
constexpr size_t kHandoverPathCapacity = 260;
constexpr size_t kHandoverPrefixCapacity = 256;

// The request's state, an interlocked field written by the host (Requested,
// Left) and by the handler (Taken, Served).
constexpr int32_t kHandoverIdle = 0;
constexpr int32_t kHandoverRequested = 1;  // a report is asked for; the faulting thread waits
constexpr int32_t kHandoverTaken = 2;  // the handler has copied what it needs and writes the report
constexpr int32_t kHandoverServed = 3;  // written: the answer holds what became of each file
constexpr int32_t kHandoverLeft = 4;    // the faulting thread went on after the bound

// What a request asks of the handler (its Files bits).
constexpr uint32_t kHandoverRecord = 1;          // the crash record
constexpr uint32_t kHandoverDetails = 2;         // with format 1's detail lines
constexpr uint32_t kHandoverUnhandledEntry = 4;  // the entry naming an earlier record
constexpr uint32_t kHandoverDump = 8;            // the minidump
constexpr uint32_t kHandoverKnownFiles =
    kHandoverRecord | kHandoverDetails | kHandoverUnhandledEntry | kHandoverDump;

// What became of one file, in the answer (the writers' FileOutcome).
constexpr int32_t kHandoverNotAsked = 0;
constexpr int32_t kHandoverWritten = 1;
constexpr int32_t kHandoverFailed = 2;

// The upload's one option flag (SetUploadOptions' ORVANTHEL_UPLOAD_DELETE_SENT):
// a dump is deleted once its upload was answered 2xx.
constexpr uint32_t kHandoverUploadDeletesSent = 1;
// Uploads per day per host: the default, and the most an option may set.
constexpr uint32_t kDefaultUploadsPerDay = 10;
constexpr uint32_t kMostUploadsPerDay = 1000;

// The upload's settings (SetUploadUrlW, SetUploadOptions). The URL itself
// is never here (the section is the host's memory too, and in its dumps):
// it waits in a pipe, whose two ends the host duplicates into the handler,
// and whose values are these. Sequence changes with every change.
struct HandoverUpload {
  uint32_t Sequence;
  uint32_t PerDay;
  uint32_t Flags;  // kHandoverUploadDeletesSent or 0
  uint32_t Reserved;
  uint64_t UrlRead;  // 0: no URL, no upload
  uint64_t UrlWrite;
};

// The settings as the host's setters last wrote them. A setter makes
// Version odd, writes, and makes it even again; the handler copies them and
// uses the copy only when Version was the same even value before and after.
struct HandoverSettings {
  volatile int32_t Version;
  uint32_t MiniDumpType;
  char16_t LogPath[kHandoverPathCapacity];
  char16_t DumpDirectory[kHandoverPathCapacity];
  char16_t ProcessNamePrefix[kHandoverPrefixCapacity];
  HandoverUpload Upload;
};

struct HandoverRequest {
  volatile int32_t State;
  // One more than the request before; the handler serves each sequence once.
  volatile int32_t Sequence;
  uint32_t ThreadId;
  uint32_t Files;
  uint32_t Origin;  // ReportOrigin
  // The host's count of reports ended before the one that asks: the
  // requests of one report share it, and so the annotations that the handler
  // read for the first of them.
  uint32_t Report;
  // The copy of the host's annotations (0 to 2) that the host keeps from its
  // setters while it waits, for the handler to read; -1 for none.
  int32_t AnnotationCopy;
  uint32_t Reserved;
  uint64_t PointersAddress;  // the faulting thread's EXCEPTION_POINTERS, in the host
  uint64_t SystemTime;       // the one clock reading (UTC, 100 ns), or 0 with GivenTime
  CrashTime GivenTime;       // the time to print when SystemTime is 0
  CrashTime RecordTime;      // the earlier record that an unhandled entry names
};

struct HandoverAnswer {
  volatile int32_t Sequence;  // of the request answered
  int32_t Log;
  int32_t Dump;
  // The newest request that the handler has finished with, served or not
  // (refused, or found left by its host): a host that left one past its
  // bound hands over no other until the handler has come this far.
  volatile int32_t Finished;
  CrashTime UsedTime;  // the local time that the record and the dump name carry
};

struct HandoverSection {
  uint32_t Magic;
  uint32_t Version;
  uint32_t Size;  // sizeof(HandoverSection)
  uint32_t HostProcessId;
  // The host's pointer width: a handler of the other bitness would read the
  // host's records in the wrong layout, and refuses to start.
  uint32_t PointerBytes;
  uint32_t Reserved;
  // The start: the host's nonce, and the handler's answer to it.
  uint32_t StartNonce;
  volatile int32_t StartAnswer;  // HandoverStartAnswer(StartNonce) once the handler runs
  volatile int32_t HandlerProcessId;
  volatile int32_t Stop;  // set by the host: the handler ends
  // Where the recorder keeps what the handler reads of the host's memory
  // (kHostTable* entries); 0 for none.
  uint64_t HostTables[4];
  HandoverSettings Settings;
  HandoverRequest Request;
  HandoverAnswer Answer;
};

// The entries of HostTables: the address of the host's annotations (an
// AnnotationStore, crash/state/annotation_store.h), which the handler reads by
// the copies' sequences.
constexpr size_t kHostTableAnnotations = 0;

// What the handler answers to the host's nonce: proof that it read the
// section it was given, by a handler of this version.
constexpr int32_t HandoverStartAnswer(uint32_t nonce) {
  return static_cast<int32_t>((nonce ^ 0x5A17C0DEu) * 2654435761u | 1u);
}
