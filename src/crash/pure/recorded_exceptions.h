// The exceptions that the recorder has recorded at their first chance, the
// most recent few, so that when one of them goes unhandled the recorder
// knows whether it already has its record and its dump, and under which
// time they are named.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crash/pure/crash_types.h"

struct RecordedException {
  uint32_t ThreadId;
  uint32_t Code;
  uint64_t Address;
  CrashTime Time;  // the record's, and the dump name's
  // The count of exceptions that passed unrecorded anywhere in the process,
  // as it stood once this one was recorded.
  uint32_t PassesAfter;
  bool Logged;  // its record was written whole
  bool Dumped;  // its dump was written whole
  bool Used;
};

// Enough for the span between an exception's first chance and its reaching
// the unhandled-exception filter (microseconds, unless handlers in between
// raise more), even with other threads recording meanwhile. An exception
// pushed out of the ring is treated as unrecorded: its crash gets a record
// and a dump of its own.
constexpr size_t kRecordedExceptionSlots = 32;

// Zero is an empty ring. Static storage, touched only by the thread that
// holds the report guard.
struct RecordedExceptions {
  RecordedException Slots[kRecordedExceptionSlots];
  uint32_t Next;
};

// Keeps `exception`, pushing out the oldest when the ring is full.
void RememberRecordedException(RecordedExceptions& ring, const RecordedException& exception);

// The most recent exception recorded for this thread, code and address; null
// when none is kept.
RecordedException* FindRecordedException(RecordedExceptions& ring, uint32_t threadId, uint32_t code,
                                         uint64_t address);
