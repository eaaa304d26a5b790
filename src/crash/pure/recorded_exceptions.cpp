/*
 * Keeps exceptions in a ring whose Next is the slot to be written next, and searches it backwards
 * from there.
 */
#include "crash/pure/recorded_exceptions.h"

void RememberRecordedException(RecordedExceptions& ring, const RecordedException& exception) {
  RecordedException& slot = ring.Slots[ring.Next % kRecordedExceptionSlots];
  slot = exception;
  // Set after the copy, which would otherwise carry over the caller's own flag.
  slot.Used = true;
  ring.Next = (ring.Next + 1) % kRecordedExceptionSlots;
}

RecordedException* FindRecordedException(RecordedExceptions& ring, uint32_t threadId, uint32_t code,
                                         uint64_t address) {
  // From the newest back to the oldest.
  for (size_t age = 1; age <= kRecordedExceptionSlots; ++age) {
    // Adding the slot count first keeps the index from going below zero: Next 0 and age 1 give
    // slot 31.
    RecordedException& slot =
        ring.Slots[(ring.Next + kRecordedExceptionSlots - age) % kRecordedExceptionSlots];
    if (slot.Used && slot.ThreadId == threadId && slot.Code == code && slot.Address == address) {
      return &slot;
    }
  }
  return nullptr;
}
