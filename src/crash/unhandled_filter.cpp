#include "unhandled_filter.h"

#include "crash_state.h"
#include "handler_registration.h"
#include "unhandled_report.h"

namespace {

constexpr size_t kFilterThreads =
    sizeof TheCrashState.FilterThreads / sizeof TheCrashState.FilterThreads[0];

// Marks this thread as inside the filter's call of the one it replaced.
// False when it is already: a filter installed after ours, then ours again
// over it, lead in a circle back here, and the circle ends now. With every
// mark taken by other threads at once, the thread goes on unmarked.
bool EnterChain(LONG self, size_t& mark) {
  mark = kFilterThreads;
  for (size_t i = 0; i < kFilterThreads; ++i) {
    if (AtomicRead(&TheCrashState.FilterThreads[i]) == self) return false;
  }
  for (size_t i = 0; i < kFilterThreads; ++i) {
    if (CompareExchange(&TheCrashState.FilterThreads[i], self, 0) == 0) {
      mark = i;
      break;
    }
  }
  return true;
}

void LeaveChain(size_t mark) {
  if (mark < kFilterThreads) AtomicWrite(&TheCrashState.FilterThreads[mark], 0);
}

}  // namespace

LONG WINAPI UnhandledCrashFilter(EXCEPTION_POINTERS* pointers) {
  const auto self = static_cast<LONG>(CurrentThreadId());
  size_t mark = 0;
  if (!EnterChain(self, mark)) return EXCEPTION_CONTINUE_SEARCH;
  if (IsCrashHandlerArmed() && TheCrashState.OptIns != 0) ReportUnhandledException(pointers);
  const PlatformFilter replaced = TheCrashState.ReplacedFilter;
  const LONG result = replaced != nullptr ? replaced(pointers) : EXCEPTION_CONTINUE_SEARCH;
  LeaveChain(mark);
  return result;
}

void RefreshUnhandledFilter() {
  TakeLock(TheCrashState.SettingsLock);
  const bool wanted = IsCrashHandlerArmed() && TheCrashState.OptIns != 0;
  if (wanted && !TheCrashState.FilterInstalled) {
    const PlatformFilter replaced = ReplaceUnhandledFilter(UnhandledCrashFilter);
    // Ours may be back in place without us: a filter that took it away
    // put it back on its own removal. Then ours still replaces what it
    // replaced before.
    if (replaced != UnhandledCrashFilter) TheCrashState.ReplacedFilter = replaced;
    TheCrashState.FilterInstalled = true;
  } else if (!wanted && TheCrashState.FilterInstalled) {
    const PlatformFilter current = ReplaceUnhandledFilter(TheCrashState.ReplacedFilter);
    // Another filter took ours away: it stays, and ours stays callable (it
    // may call ours, which then calls the one ours replaced).
    if (current != UnhandledCrashFilter) ReplaceUnhandledFilter(current);
    TheCrashState.FilterInstalled = false;
  }
  ReleaseLock(TheCrashState.SettingsLock);
}
