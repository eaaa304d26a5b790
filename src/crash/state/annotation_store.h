// The host's annotations as the recorder keeps them between SetAnnotation
// and a report: three copies of the table, one of them current, and for each
// copy a count of the reports reading it and a sequence.
//
// A setter (under SettingsLock, one at a time) writes a copy that is neither
// current nor being read, the one current longest ago of those: it makes that
// copy's sequence odd, writes the table there from the current one with its
// change, makes the sequence even again, and then makes that copy current,
// each step an interlocked store. A report reads without any lock: it counts
// itself a reader of the copy it found current, looks again that it still is
// (else it lets go and looks at the one now current), copies the table, and
// lets go. So a report never reads a copy being written and never waits for
// a setter; and a setter never waits for a report either: with one report at
// a time, the copy it reads and the current one leave a third to write, even
// when a report that faulted in the middle of its copy never let go.
//
// Another process (a handler), which cannot count itself a reader here, reads
// by the sequences: it notes a copy's sequence, copies the table, and keeps
// the copy when the sequence is even and the same after it. A copy is
// written again only after two further changes have been made current, so
// such a read fails only when a setter finishes two whole changes during it;
// but a read from outside takes a round trip to the system for each piece,
// and setters without pause finish two changes in that time. So the report
// that hands its files over counts itself a reader of the current copy for
// the handler while it waits (PinAnnotations), and names that copy: then no
// setter writes it while the handler reads, and the sequences only tell the
// handler that what it read is whole.
#pragma once

#include "crash/pure/annotation_table.h"
#include "platform/win32_platform.h"

constexpr LONG kAnnotationCopies = 3;

struct AnnotationStore {
  volatile LONG Current;                      // 0 to 2: the copy that reports read
  volatile LONG Readers[kAnnotationCopies];   // of each copy: the reports reading it
  volatile LONG Sequence[kAnnotationCopies];  // of each copy: odd while a setter writes it
  AnnotationTable Copies[kAnnotationCopies];
};

// The same layout in a process of either bitness, for a reader in another.
static_assert(sizeof(AnnotationStore) == sizeof(LONG) * (1 + 2 * size_t{kAnnotationCopies}) +
                                             kAnnotationCopies * sizeof(AnnotationTable),
              "the store has no padding");

// Zero when the module is loaded: copy 0 current, no pair.
extern AnnotationStore TheAnnotationStore;

// Sets `key` to `value`, or removes it when `valueLength` is 0; both are
// valid, and the recorder's own copies of the caller's. Takes SettingsLock.
// False, with nothing changed, when the key is new and 64 are set (or when no
// copy is free to write, which takes two reports reading at once).
bool StoreAnnotation(const char* key, size_t keyLength, const char* value, size_t valueLength);

// A report's copy of the current table, in static storage that only the
// report guard's holder touches, valid until its next call; null when no
// pair is set.
const AnnotationTable* SnapshotAnnotations();

// Counts the caller a reader of the copy current now, and returns it (0 to
// 2); -1 when none was found current in a few looks. No setter writes that
// copy until UnpinAnnotations lets it go. Interlocked operations only, in a
// few bytes of stack: the faulting thread's hand-over calls it.
LONG PinAnnotations();
void UnpinAnnotations(LONG copy);
