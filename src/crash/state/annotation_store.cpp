#include "crash/state/annotation_store.h"

#include "crash/state/crash_state.h"

AnnotationStore TheAnnotationStore;

namespace {

// How many times a report looks before it goes on without annotations.
// Each look that fails means that a setter finished a whole change in the
// meantime; so many in a row take a host that sets annotations without pause
// while the report runs.
constexpr int kSnapshotLooks = 8;

AnnotationTable ReportAnnotations;

// Reads a value that a setter may be writing at the same moment once, so
// that what was bounded is what is used.
uint32_t ReadOnce(const uint32_t& value) { return *static_cast<const volatile uint32_t*>(&value); }

// Copies the pairs in use of a table that a setter may be rewriting: torn
// lengths are bounded, so the copy stays within both tables whatever it
// reads; whether it is whole, the sequence tells.
void CopyTable(const AnnotationTable& from, AnnotationTable& to) {
  uint32_t count = ReadOnce(from.Count);
  if (count > kAnnotationLimit) count = kAnnotationLimit;
  for (uint32_t i = 0; i < count; ++i) {
    const AnnotationPair& pair = from.Pairs[i];
    uint32_t key = ReadOnce(pair.KeyLength);
    uint32_t value = ReadOnce(pair.ValueLength);
    if (key > kAnnotationKeyLimit) key = kAnnotationKeyLimit;
    if (value > kAnnotationValueLimit) value = kAnnotationValueLimit;
    AnnotationPair& copy = to.Pairs[i];
    copy.KeyLength = key;
    copy.ValueLength = value;
    for (uint32_t j = 0; j < key; ++j) copy.Key[j] = pair.Key[j];
    for (uint32_t j = 0; j < value; ++j) copy.Value[j] = pair.Value[j];
  }
  to.Count = count;
}

}  // namespace

bool StoreAnnotation(const char* key, size_t keyLength, const char* value, size_t valueLength) {
  AnnotationStore& store = TheAnnotationStore;
  TakeLock(TheCrashState.SettingsLock);
  const LONG current = store.Current;
  const AnnotationTable& table = store.Copies[current];
  const bool present = FindAnnotation(table, key, keyLength) != kAnnotationLimit;
  const bool fits = valueLength == 0 || AnnotationFits(table, key, keyLength);
  // Removing a key that is not there changes nothing.
  if (fits && (present || valueLength > 0)) {
    const LONG spare = 1 - current;
    const LONG sequence = store.Sequence[spare];
    AtomicWrite(&store.Sequence[spare], sequence + 1);
    ApplyAnnotation(table, store.Copies[spare], key, keyLength, value, valueLength);
    AtomicWrite(&store.Sequence[spare], sequence + 2);
    AtomicWrite(&store.Current, spare);
  }
  ReleaseLock(TheCrashState.SettingsLock);
  return fits;
}

const AnnotationTable* SnapshotAnnotations() {
  AnnotationStore& store = TheAnnotationStore;
  for (int look = 0; look < kSnapshotLooks; ++look) {
    const LONG current = AtomicRead(&store.Current) & 1;
    const LONG before = AtomicRead(&store.Sequence[current]);
    if ((before & 1) != 0) continue;
    CopyTable(store.Copies[current], ReportAnnotations);
    if (AtomicRead(&store.Sequence[current]) == before) {
      return ReportAnnotations.Count > 0 ? &ReportAnnotations : nullptr;
    }
  }
  return nullptr;
}
