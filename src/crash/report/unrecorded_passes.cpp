#include "crash/report/unrecorded_passes.h"

#include "crash/state/crash_state.h"

namespace {

constexpr uint32_t kNotes =
    sizeof TheCrashState.PassedThreads / sizeof TheCrashState.PassedThreads[0];

}  // namespace

void NoteUnrecordedPass(uint32_t threadId) {
  // The count moves first, then the note takes its slot. A reader that sees
  // the count before the note sees the slot's older thread: for the passing
  // thread's own later crash that cannot happen (it wrote its note before
  // it went on), and for another thread it errs on the safe side at worst.
  const auto pass = static_cast<uint32_t>(AtomicIncrementAndRead(&TheCrashState.UnrecordedPasses));
  AtomicWrite(&TheCrashState.PassedThreads[pass % kNotes], static_cast<LONG>(threadId));
}

LONG PassUnrecorded(LONG threadId) {
  if (TheCrashState.OptIns != 0) NoteUnrecordedPass(static_cast<uint32_t>(threadId));
  return EXCEPTION_CONTINUE_SEARCH;
}

uint32_t UnrecordedPassCount() {
  return static_cast<uint32_t>(AtomicRead(&TheCrashState.UnrecordedPasses));
}

bool PassedUnrecordedSince(uint32_t threadId, uint32_t passesAfter) {
  const uint32_t now = UnrecordedPassCount();
  const uint32_t since = now - passesAfter;
  if (since >= kNotes) return true;
  for (uint32_t pass = passesAfter + 1; pass - passesAfter <= since; ++pass) {
    if (static_cast<uint32_t>(AtomicRead(&TheCrashState.PassedThreads[pass % kNotes])) ==
        threadId) {
      return true;
    }
  }
  return false;
}
