#include "crash/report_thread/report_thread.h"

#include "crash/report_thread/report_handover.h"
#include "crash/state/crash_state.h"
#include "crash/state/report_guard.h"

namespace {

// Eight times the dump's measured need (docs/internals.md), for Windows' own
// dbghelp; reserved, and committed only as far as it is used.
constexpr size_t kReportThreadStack = size_t{256} * 1024;

// How long a start waits for the thread to take reports, and a stop for it
// to reach its end: each takes a few ms, but a thread's start waits for the
// loader lock, which another thread may hold a while.
constexpr uint32_t kStartBoundMs = 5000;
constexpr uint32_t kStopBoundMs = 5000;

// How far the thread has come, in the interlocked
// TheCrashState.ReportThreadPhase.
constexpr LONG kNotStarted = 0;  // made, not yet running (its start waits for the loader lock)
constexpr LONG kPreloading = 1;  // loading what a dump would load (which takes the loader lock)
constexpr LONG kRunning = 2;     // parked for reports, or writing one
constexpr LONG kParked = 3;      // parked for its end: nothing but its end wakes it
constexpr LONG kEnding = 4;      // ending on its own, in the platform's ExitThread

// What MiniDumpWriteDump would load at the first dump, loaded here ahead of
// it, so that no report loads a module (which takes the loader lock); no
// more, since each module loaded is one more in every dump (what each Wine
// loads, and why these two: docs/internals.md). A missing one is passed over.
const char16_t* const kPreloads[] = {u"version.dll", u"dbgcore.dll"};
static_assert(sizeof kPreloads / sizeof kPreloads[0] ==
                  sizeof TheCrashState.PreloadedModules / sizeof TheCrashState.PreloadedModules[0],
              "a slot for each module preloaded");

bool HoldsLoaderLock() { return LoaderLockOwnerThreadId() == CurrentThreadId(); }

// Queued by a stop, once no report can be handed over any more, and called
// by the thread itself after a stack overflow's report: the thread parks here, in a wait on no
// handle that only a queued call ends (so that the stop may close the handles of the wait it
// leaves), and the only call queued after this one is its end.
void CALLBACK ParkForEnd(ULONG_PTR) {
  AtomicWrite(&TheCrashState.ReportThreadPhase, kParked);
  for (;;) WaitAlertably(nullptr, nullptr);
}

// Ends the report thread, called on it: a report handed over from now on
// finds the thread gone, and is written by its own thread; a stop finds it
// ending, past the last of this module's code but the call of ExitThread.
[[noreturn]] void EndReportThread(uint32_t exitCode) {
  AtomicWrite(&TheCrashState.ReportThreadReady, 0);
  AtomicWrite(&TheCrashState.ReportThreadId, 0);
  AtomicWrite(&TheCrashState.ReportThreadPhase, kEnding);
  EndThisThread(exitCode);
}

// The thread: preloads, then takes reports until the process's first thread
// ends, and then ends too, with that thread's exit code (Wine ends only the
// overflowing thread of a stack overflow, and the process lives on while any
// other thread does: tests/probes).
DWORD WINAPI ReportThreadMain(void*) {
  const auto self = static_cast<LONG>(CurrentThreadId());
  AtomicWrite(&TheCrashState.ReportThreadId, self);
  AtomicWrite(&TheCrashState.ReportThreadPhase, kPreloading);
  for (size_t i = 0; i < sizeof kPreloads / sizeof kPreloads[0]; ++i) {
    TheCrashState.PreloadedModules[i] = LoadModuleIfAbsent(kPreloads[i]);
  }
  AtomicWrite(&TheCrashState.ReportThreadPhase, kRunning);
  // Ready under the guard, as every change to ready, unless a stop came
  // first: so a report is handed over only to a thread that takes it.
  if (TakeReportGuardWaiting(self)) {
    if (AtomicRead(&TheCrashState.ReportThreadStopping) == 0) {
      AtomicWrite(&TheCrashState.ReportThreadReady, 1);
    }
    ReleaseReportGuard();
  }
  PlatformThread watched = TheCrashState.WatchedThread;
  for (;;) {
    const AlertableWake woke = WaitAlertably(TheCrashState.ReportWork, watched);
    // After a stack overflow's report the overflowing thread ends this one.
    if (woke == AlertableWake::Work && WriteHandedOverReport()) ParkForEnd(0);
    if (woke == AlertableWake::Ended) break;
    // A handle that cannot be waited for: the thread waits for reports alone.
    if (woke == AlertableWake::Failed) watched = nullptr;
  }
  EndReportThread(ThreadExitCode(watched));
}

const void* ThisModule() {
  MEMORY_BASIC_INFORMATION info;
  return QueryMemory(reinterpret_cast<const void*>(&ReportThreadMain), info) ? info.AllocationBase
                                                                             : nullptr;
}

// Parked for its end, or ending on its own, and standing outside this module:
// it runs nothing of ours any more (but the end that a stop queues). A thread
// just parked may still be on its way in, through this module's code: then
// it is looked at again.
bool OutsideModuleForGood(PlatformThread thread, const void* module) {
  const LONG phase = AtomicRead(&TheCrashState.ReportThreadPhase);
  if (phase != kParked && phase != kEnding) return false;
  CONTEXT context;
  if (!ReadControlContextOf(thread, context)) return false;
  const uintptr_t address = InstructionPointerOf(context);
  // A context holds its addresses as integers.
  const void* const instruction =
      reinterpret_cast<const void*>(address);  // NOLINT(performance-no-int-to-ptr)
  MEMORY_BASIC_INFORMATION info;
  return QueryMemory(instruction, info) && info.AllocationBase != module;
}

// Parks the thread and queues its end; outside the loader lock, waits for
// that end too. False when it could not be parked within the bound (inside
// the loader lock, a thread that has not finished its start never gets the
// lock it needs for it).
bool EndParked(PlatformThread thread, bool insideLoader) {
  const LONG phase = AtomicRead(&TheCrashState.ReportThreadPhase);
  if (insideLoader && phase < kRunning) return false;
  if (phase != kEnding && !QueueThreadCall(thread, ParkForEnd, 0)) return false;
  const void* module = ThisModule();
  const uint32_t start = MillisecondsTicks();
  while (!OutsideModuleForGood(thread, module)) {
    if (MillisecondsTicks() - start >= kStopBoundMs) return false;
    SleepMilliseconds(1);
  }
  // Its own end (which waits for the loader lock) needs no help.
  if (AtomicRead(&TheCrashState.ReportThreadPhase) == kParked && !QueueThreadExit(thread)) {
    return false;
  }
  return insideLoader || ThreadEnded(thread, kStopBoundMs);
}

void ForgetThread(bool insideLoader) {
  CloseThread(TheCrashState.ReportThread);
  TheCrashState.ReportThread = nullptr;
  AtomicWrite(&TheCrashState.ReportThreadId, 0);
  CloseThread(TheCrashState.WatchedThread);
  TheCrashState.WatchedThread = nullptr;
  CloseEvent(TheCrashState.ReportWork);
  TheCrashState.ReportWork = nullptr;
  CloseEvent(TheCrashState.HandOverDone);
  TheCrashState.HandOverDone = nullptr;
  // FreeLibrary inside a DllMain is what Microsoft's guidance for DllMain
  // forbids: then the preloaded modules stay (and the next start finds them
  // loaded, so that they never gather references).
  for (void*& module : TheCrashState.PreloadedModules) {
    if (!insideLoader) ReleaseModule(module);
    module = nullptr;
  }
}

// Stops the thread, or what is left of it. A report in progress ends first
// (bounded); outside the loader lock, a report that never ends leaves the
// thread to a later refresh, once it has ended.
void StopReportThread() {
  const PlatformThread thread = TheCrashState.ReportThread;
  AtomicWrite(&TheCrashState.ReportThreadStopping, 1);
  const bool guarded = TakeReportGuardWaiting(static_cast<LONG>(CurrentThreadId()));
  AtomicWrite(&TheCrashState.ReportThreadReady, 0);
  if (guarded) ReleaseReportGuard();
  const bool insideLoader = HoldsLoaderLock();
  if (!ThreadEnded(thread, 0)) {
    if (!guarded && !insideLoader) return;
    // The last resort: a thread that could not be parked (started inside a
    // loader lock that is still held, or in a report that never ends) must
    // not run this module's code once it is unloaded.
    if (!EndParked(thread, insideLoader)) {
      TerminateThreadNow(thread);
      if (!insideLoader) ThreadEnded(thread, kStopBoundMs);
    }
  }
  ForgetThread(insideLoader);
}

void StartReportThread() {
  TheCrashState.ReportWork = CreateAutoResetEvent();
  TheCrashState.HandOverDone = CreateAutoResetEvent();
  if (TheCrashState.ReportWork == nullptr || TheCrashState.HandOverDone == nullptr) {
    ForgetThread(HoldsLoaderLock());
    return;
  }
  TheCrashState.WatchedThread = OpenFirstThreadOfProcess();
  AtomicWrite(&TheCrashState.ReportThreadStopping, 0);
  AtomicWrite(&TheCrashState.ReportThreadPhase, kNotStarted);
  uint32_t id = 0;
  TheCrashState.ReportThread = StartThread(ReportThreadMain, kReportThreadStack, id);
  if (TheCrashState.ReportThread == nullptr) {
    ForgetThread(HoldsLoaderLock());
    return;
  }
  AtomicWrite(&TheCrashState.ReportThreadId, static_cast<LONG>(id));
  // Inside the loader lock the thread cannot start before the lock is free.
  if (HoldsLoaderLock()) return;
  const uint32_t start = MillisecondsTicks();
  while (AtomicRead(&TheCrashState.ReportThreadReady) == 0 &&
         !ThreadEnded(TheCrashState.ReportThread, 1) &&
         MillisecondsTicks() - start < kStartBoundMs) {
  }
}

}  // namespace

void RefreshReportThread() {
  if (AtomicRead(&TheCrashState.ProcessEnding) != 0) return;
  TakeLock(TheCrashState.ReportThreadLock);
  const bool wanted = IsCrashHandlerArmed() && AtomicRead(&TheCrashState.ReportThreadWanted) != 0;
  if (TheCrashState.ReportThread != nullptr &&
      (!wanted || ThreadEnded(TheCrashState.ReportThread, 0))) {
    StopReportThread();
  }
  if (wanted && TheCrashState.ReportThread == nullptr) StartReportThread();
  ReleaseLock(TheCrashState.ReportThreadLock);
}
