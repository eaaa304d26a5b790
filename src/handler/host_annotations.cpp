#include "handler/host_annotations.h"

#include <cstddef>

#include "crash/state/annotation_store.h"
#include "handler/handler_session.h"

namespace {

// A copy that the host keeps from its setters reads whole the first time; one
// it does not (it found none current, or a host that lies) is current at the
// read's start and rewritten after two more changes, which setters that
// never pause finish within a read from outside: then a few tries, and the
// report goes on without annotations rather than wait.
constexpr int kReadTries = 4;

AnnotationTable Table;
uint32_t TableReport;
bool TableRead;
bool TableHasPairs;

bool ReadField(uint64_t address, size_t offset, void* into, size_t bytes) {
  return ReadHostMemory(TheHandler.Host, address + offset, into, bytes);
}

// Count and the pairs in use, the count bounded before it sizes the read.
bool ReadTable(uint64_t copy) {
  uint32_t count = 0;
  if (!ReadField(copy, offsetof(AnnotationTable, Count), &count, sizeof count)) return false;
  Table.Count = count < kAnnotationLimit ? count : kAnnotationLimit;
  return Table.Count == 0 || ReadField(copy, offsetof(AnnotationTable, Pairs), Table.Pairs,
                                       Table.Count * sizeof(AnnotationPair));
}

bool ReadWholeCopy(uint64_t store, int32_t named) {
  for (int attempt = 0; attempt < kReadTries; ++attempt) {
    if (attempt > 0) SleepMilliseconds(1);
    LONG current = named;
    if (named < 0 &&
        !ReadField(store, offsetof(AnnotationStore, Current), &current, sizeof current)) {
      return false;
    }
    if (current < 0 || current >= kAnnotationCopies) return false;
    const size_t sequence = offsetof(AnnotationStore, Sequence) + sizeof(LONG) * current;
    LONG before = 0;
    LONG after = 0;
    if (!ReadField(store, sequence, &before, sizeof before)) return false;
    if ((before & 1) != 0) continue;
    const uint64_t copy = store + uint64_t{offsetof(AnnotationStore, Copies)} +
                          uint64_t{sizeof(AnnotationTable)} * static_cast<uint64_t>(current);
    if (!ReadTable(copy) || !ReadField(store, sequence, &after, sizeof after)) return false;
    if (after == before) return true;
  }
  return false;
}

}  // namespace

const AnnotationTable* HostAnnotationsOfReport(uint32_t report, int32_t copy) {
  if (!TableRead || report != TableReport) {
    TableRead = true;
    TableReport = report;
    const uint64_t store = TheHandler.HostAnnotations;
    TableHasPairs = store != 0 && ReadWholeCopy(store, copy) && Table.Count > 0;
  }
  return TableHasPairs ? &Table : nullptr;
}
