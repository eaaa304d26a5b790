#include "crash/entry/unhandled_filter.h"

#include "crash/pure/ignore_filter.h"
#include "crash/report/unhandled_report.h"
#include "crash/report_process/process_handover.h"
#include "crash/report_process/process_writers.h"
#include "crash/report_thread/report_handover.h"
#include "crash/state/annotation_store.h"
#include "crash/state/crash_state.h"
#include "crash/state/report_guard.h"
#include "crash/state/stack_budget.h"
#include "crash/writers/platform_records.h"

namespace {

constexpr LONG kFiltersBelowCapacity =
    sizeof TheCrashState.FiltersBelow / sizeof TheCrashState.FiltersBelow[0];

// A call of the filter, in its own frame. While it calls a filter below, the
// thread's slot names it, so that a call of ours that comes back through
// that filter is known for one. A filter below that never returns (it jumps
// past ours with longjmp, or ends the thread) leaves the slot naming a frame
// that is gone, since nothing of ours runs after it: so the slot is believed
// only while what it names checks out as a call of the same exception, still
// on this thread's stack above the call that reads it. A new exception at
// the depth of the one left behind has the same records but meets the old
// call at its own level; one reached deeper through a filter installed in
// between could meet it above, sealed still, unless that filter's frames or
// the first chance's record (written over the same stack) overwrote it:
// then it would be taken for a call that came back, and handed on without
// a report of its own.
struct FilterCall {
  EXCEPTION_POINTERS* Pointers;
  EXCEPTION_RECORD* Record;
  volatile uintptr_t Seal;  // its own address, mixed: intact while it calls below
  LONG Below;               // the entry of FiltersBelow it calls
  bool Reported;            // the exception was reported, by it or the call it came back to
};

constexpr auto kSealMix = static_cast<uintptr_t>(0x5EA1CA11F11E7E25ull);

uintptr_t SealOf(const FilterCall* call) { return reinterpret_cast<uintptr_t>(call) ^ kSealMix; }

// The call that this thread's slot names, when it is still in progress:
// above `inner` on this thread's stack (which grows down), wholly within it,
// and sealed. Null otherwise.
FilterCall* LiveEnclosingCall(uint32_t slot, const FilterCall& inner) {
  auto* const outer = static_cast<FilterCall*>(ReadThreadSlot(slot));
  const auto at = reinterpret_cast<uintptr_t>(outer);
  if (at <= reinterpret_cast<uintptr_t>(&inner) || at % alignof(FilterCall) != 0 ||
      at > StackTop() - sizeof(FilterCall)) {
    return nullptr;
  }
  return outer->Seal == SealOf(outer) ? outer : nullptr;
}

// A filter hands on the pointers it was given, or at least their record; a
// new exception, raised anywhere below, comes with records of its own.
bool SameException(const FilterCall& call, const EXCEPTION_POINTERS* pointers) {
  return call.Pointers == pointers || call.Record == pointers->ExceptionRecord;
}

// Calls entry `below` of FiltersBelow, with the slot naming `call` while it
// runs and then `enclosing` again (the live call this one runs inside, or
// null: a stale name is dropped here).
LONG CallBelow(EXCEPTION_POINTERS* pointers, FilterCall& call, LONG below, uint32_t slot,
               FilterCall* enclosing) {
  const PlatformFilter next = TheCrashState.FiltersBelow[below];
  if (next == nullptr) return EXCEPTION_CONTINUE_SEARCH;
  call.Below = below;
  call.Seal = SealOf(&call);
  if (slot != 0) WriteThreadSlot(slot, &call);
  const LONG result = next(pointers);
  if (slot != 0) WriteThreadSlot(slot, enclosing);
  call.Seal = 0;
  // The exception went on where it was: it was not the crash.
  if (result == EXCEPTION_CONTINUE_EXECUTION && call.Reported) {
    AtomicWrite(&TheCrashState.UnhandledContinued, 1);
  }
  return result;
}

ReportFiles WriteUnhandledReportHere(CrashReport& report) { return WriteUnhandledReport(report); }

// The report of a recorded code gone unhandled, within the report guard's
// rules (the thread's own report in progress: nothing; another thread's:
// waits, bounded) and the stack's; on the report thread when it runs, so
// that a dump that never ends holds the crash for the bound at most. True
// when it was written (or handed over).
bool ReportUnhandledException(EXCEPTION_POINTERS* pointers) {
  if (IsIgnoredExceptionCode(pointers->ExceptionRecord->ExceptionCode)) return false;
  const LONG self = static_cast<LONG>(CurrentThreadId());
  // The report thread's own (inside the writers) never waits for its report.
  if (IsReportThread(static_cast<uint32_t>(self))) return false;
  volatile char here = 0;
  const uint32_t left = StackLeftBelow(const_cast<const char*>(&here));
  if (left < kRecordStackNeed) return false;
  if (!TakeReportGuardWaiting(self)) return false;

  CrashReport report{.Pointers = pointers,
                     .Time = ReadCrashTime(ReadLocalTime()),
                     .SystemTime = 0,
                     .ProcessId = CurrentProcessId(),
                     .ThreadId = static_cast<uint32_t>(self),
                     .Origin = ReportOrigin::Unhandled,
                     .DumpFits = left >= kDumpStackNeed,
                     .DumpWanted = true,
                     .Details = nullptr,
                     .Detailed = false,
                     .Annotations = SnapshotAnnotations()};
  // Through the report process when its handler runs: no lock of this
  // process's holds the dump then.
  if (ReportProcessTakesReports() && ReportProcessRuns()) {
    WriteUnhandledReport(report, kWritersThroughProcess);
    ReleaseReportGuard();
    return true;
  }
  ReportFiles files{};
  const HandOver handed = HandOverReport(report, 0, WriteUnhandledReportHere, files);
  if (handed == HandOver::NotTaken) WriteUnhandledReport(report);
  if (handed != HandOver::Late) ReleaseReportGuard();
  return true;
}

// Ours is in place now over `replaced`; under SettingsLock.
void InstallOver(PlatformFilter replaced) {
  const LONG count = TheCrashState.FiltersBelowCount;
  const bool backInPlace = replaced == UnhandledCrashFilter ||
                           (count > 0 && replaced == TheCrashState.FiltersBelow[count - 1]);
  if (backInPlace) {
    // A filter that took ours' place put ours (or the one ours calls first)
    // back on its own removal: ours calls what it called before.
  } else if (TheCrashState.FilterCovered && count > 0) {
    // `replaced` took ours' place, or lies over one that did, and may call
    // ours: ours calls it first, and what it called before once it comes
    // back. Past the capacity the oldest of those taken over is dropped.
    LONG at = count;
    if (count == kFiltersBelowCapacity) {
      for (LONG i = 1; i + 1 < kFiltersBelowCapacity; ++i) {
        TheCrashState.FiltersBelow[i] = TheCrashState.FiltersBelow[i + 1];
      }
      at = kFiltersBelowCapacity - 1;
    }
    TheCrashState.FiltersBelow[at] = replaced;
    AtomicWrite(&TheCrashState.FiltersBelowCount, at + 1);
  } else {
    TheCrashState.FiltersBelow[0] = replaced;
    AtomicWrite(&TheCrashState.FiltersBelowCount, 1);
  }
  TheCrashState.FilterCovered = false;
}

// Takes ours out of place where it still is; under SettingsLock.
void Uninstall() {
  const LONG count = TheCrashState.FiltersBelowCount;
  const PlatformFilter below = count > 0 ? TheCrashState.FiltersBelow[count - 1] : nullptr;
  const PlatformFilter current = ReplaceUnhandledFilter(below);
  if (current != UnhandledCrashFilter) {
    // Another filter took ours away: it stays, and ours stays callable (it
    // may call ours, which then calls on as before).
    ReplaceUnhandledFilter(current);
    TheCrashState.FilterCovered = true;
  } else if (count > 1) {
    // The one put back took ours' place before, and calls ours: ours then
    // calls the one below it.
    AtomicWrite(&TheCrashState.FiltersBelowCount, count - 1);
    TheCrashState.FilterCovered = true;
  }
}

}  // namespace

LONG WINAPI UnhandledCrashFilter(EXCEPTION_POINTERS* pointers) {
  FilterCall call{pointers, pointers->ExceptionRecord, 0, 0, false};
  const auto slot = static_cast<uint32_t>(AtomicRead(&TheCrashState.FilterCallSlot));
  FilterCall* const enclosing = slot != 0 ? LiveEnclosingCall(slot, call) : nullptr;
  if (enclosing != nullptr && SameException(*enclosing, pointers)) {
    // Back through a filter below ours, which called ours in turn: on to the
    // one below that, without a second report. Back from the lowest, the
    // filters make a circle, which ends here.
    if (enclosing->Below == 0) return EXCEPTION_CONTINUE_SEARCH;
    call.Reported = enclosing->Reported;
    return CallBelow(pointers, call, enclosing->Below - 1, slot, enclosing);
  }
  if (IsCrashHandlerArmed() && TheCrashState.OptIns != 0) {
    call.Reported = ReportUnhandledException(pointers);
  }
  // Without a slot nothing tells a call that comes back from a new one: then
  // ours calls only the filter it first replaced.
  const LONG count = AtomicRead(&TheCrashState.FiltersBelowCount);
  const LONG top = slot != 0 && count > 0 ? count - 1 : 0;
  return CallBelow(pointers, call, top, slot, enclosing);
}

void RefreshUnhandledFilter() {
  TakeLock(TheCrashState.SettingsLock);
  const bool wanted = IsCrashHandlerArmed() && TheCrashState.OptIns != 0;
  if (wanted && !TheCrashState.FilterInstalled) {
    if (TheCrashState.FilterCallSlot == 0) {
      AtomicWrite(&TheCrashState.FilterCallSlot, static_cast<LONG>(AllocateThreadSlot()));
    }
    InstallOver(ReplaceUnhandledFilter(UnhandledCrashFilter));
    TheCrashState.FilterInstalled = true;
  } else if (!wanted && TheCrashState.FilterInstalled) {
    Uninstall();
    TheCrashState.FilterInstalled = false;
  }
  ReleaseLock(TheCrashState.SettingsLock);
}

void ReleaseUnhandledFilterSlot() {
  ReleaseThreadSlot(static_cast<uint32_t>(TheCrashState.FilterCallSlot));
  AtomicWrite(&TheCrashState.FilterCallSlot, 0);
}
