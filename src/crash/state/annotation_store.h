// The host's annotations as the recorder keeps them between SetAnnotation
// and a report: two copies of the table, one current, and a sequence for
// each copy.
//
// A setter (under SettingsLock, one at a time) writes the copy that is not
// current: it makes that copy's sequence odd, writes the table there from the
// current one with its change, makes the sequence even again, and then makes
// that copy current, each step an interlocked store. A report reads the
// current copy without any lock: it notes the copy's sequence, copies the
// table, and keeps the copy only when the sequence is even and the same after
// it; otherwise a setter has begun to rewrite that copy (it was made current,
// then left, since the report looked), and the report looks again at the copy
// now current, which is whole. So a report never keeps a pair half-written,
// never waits on a setter, and a setter never waits on a report.
//
// Sequences rather than a count of readers: a reader writes nothing, so a
// thread that faults in the middle of its copy holds up no setter, and
// another process (a handler) can read the table out of this one's memory by
// the same rule with nothing but reads.
#pragma once

#include "crash/pure/annotation_table.h"
#include "platform/win32_platform.h"

struct AnnotationStore {
  volatile LONG Current;      // 0 or 1: the copy that reports read
  volatile LONG Sequence[2];  // of each copy: odd while a setter writes it
  AnnotationTable Copies[2];
};

// Zero when the module is loaded: copy 0 current, no pair.
extern AnnotationStore TheAnnotationStore;

// Sets `key` to `value`, or removes it when `valueLength` is 0; both are
// valid, and the recorder's own copies of the caller's. Takes SettingsLock.
// False, with nothing changed, when the key is new and 64 are set.
bool StoreAnnotation(const char* key, size_t keyLength, const char* value, size_t valueLength);

// A report's copy of the current table, in static storage that only the
// report guard's holder touches, valid until its next call; null when no
// pair is set (or, rarely, when setters rewrote the table through every
// look of a few).
const AnnotationTable* SnapshotAnnotations();
