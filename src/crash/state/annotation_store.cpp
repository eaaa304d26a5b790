#include "crash/state/annotation_store.h"

#include "crash/state/crash_state.h"

AnnotationStore TheAnnotationStore;

namespace {

// How many times a report looks for the current copy. A look fails only
// when a setter makes another copy current between the report's finding the
// current one and its looking again, a few instructions later.
constexpr int kSnapshotLooks = 8;

AnnotationTable ReportAnnotations;

// Reads a length once, so that what was bounded is what is used.
uint32_t ReadOnce(const uint32_t& value) { return *static_cast<const volatile uint32_t*>(&value); }

// Copies the pairs in use, each length bounded all the same, so that the copy
// stays within both tables whatever it reads.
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

// The copy to write: not the current one, none that a report reads, and the
// one current longest ago of those. -1 when both others are being read.
LONG CopyToWrite(AnnotationStore& store, LONG current) {
  for (LONG step = 1; step < kAnnotationCopies; ++step) {
    const LONG copy = (current + step) % kAnnotationCopies;
    if (AtomicRead(&store.Readers[copy]) == 0) return copy;
  }
  return -1;
}

}  // namespace

bool StoreAnnotation(const char* key, size_t keyLength, const char* value, size_t valueLength) {
  AnnotationStore& store = TheAnnotationStore;
  TakeLock(TheCrashState.SettingsLock);
  const LONG current = store.Current;
  const AnnotationTable& table = store.Copies[current];
  const bool present = FindAnnotation(table, key, keyLength) != kAnnotationLimit;
  bool taken = valueLength == 0 || AnnotationFits(table, key, keyLength);
  // Removing a key that is not there changes nothing.
  if (taken && (present || valueLength > 0)) {
    const LONG spare = CopyToWrite(store, current);
    if (spare >= 0) {
      const LONG sequence = store.Sequence[spare];
      AtomicWrite(&store.Sequence[spare], sequence + 1);
      ApplyAnnotation(table, store.Copies[spare], key, keyLength, value, valueLength);
      AtomicWrite(&store.Sequence[spare], sequence + 2);
      AtomicWrite(&store.Current, spare);
    }
    taken = spare >= 0;
  }
  ReleaseLock(TheCrashState.SettingsLock);
  return taken;
}

// Counted as a reader before the second look, so that a setter choosing a
// copy after it passes this one by. A setter that chose it before the count
// was taken writes it while it is not current, and makes it current only once
// it is whole: so the second look finds it either not current, or whole.
LONG PinAnnotations() {
  AnnotationStore& store = TheAnnotationStore;
  for (int look = 0; look < kSnapshotLooks; ++look) {
    const LONG current = AtomicRead(&store.Current);
    if (current < 0 || current >= kAnnotationCopies) return -1;
    AtomicIncrement(&store.Readers[current]);
    if (AtomicRead(&store.Current) == current) return current;
    AtomicDecrement(&store.Readers[current]);
  }
  return -1;
}

void UnpinAnnotations(LONG copy) {
  if (copy >= 0 && copy < kAnnotationCopies) AtomicDecrement(&TheAnnotationStore.Readers[copy]);
}

const AnnotationTable* SnapshotAnnotations() {
  const LONG copy = PinAnnotations();
  if (copy < 0) return nullptr;
  CopyTable(TheAnnotationStore.Copies[copy], ReportAnnotations);
  UnpinAnnotations(copy);
  return ReportAnnotations.Count > 0 ? &ReportAnnotations : nullptr;
}
