// The one process-wide record of the recorder: settings, locks, the report
// guard with the event that tells its end, the handle of the registered
// handler, the unhandled-exception filter it installs, what the dump limits
// and the unhandled filter remember of earlier reports, and the report thread
// with the report handed over to it.
#pragma once

#include <cstdint>

#include "crash/pure/crash_site.h"
#include "crash/pure/recorded_exceptions.h"
#include "platform/win32_platform.h"

// A plain aggregate in static storage: zero when the module is loaded, no
// constructor runs. The locks and the event exist between
// CreateCrashStateLocks and DeleteCrashStateLocks, which the module's attach
// and detach call.
struct CrashState {
  void* volatile HandlerHandle;  // null while not armed
  PlatformLock LogLock;          // LogFilePath, and the log writer's whole run
  // DumpDirectory and MiniDumpType. The dump writer reads ProcessNamePrefix
  // under it too, though the prefix needs no lock: attach writes it before
  // any handler is armed, and detach releases it after the handler is gone.
  PlatformLock DumpLock;
  // The report guard, taken and released without a lock: the id of the
  // thread whose report is in progress, 0 when there is none.
  volatile LONG ReportingThread;
  // Counts the reports that have ended; a thread that waits for one report
  // knows it is over when the count has moved.
  volatile LONG ReportsEnded;
  // Set by a report that ends while other threads wait for it, reset by the
  // next report that starts after such a one; the waiting threads wait on
  // it. A report that nobody waits for leaves it alone, so that the usual
  // report costs no call to the platform for it. Null when attach could not
  // create it: then nothing waits.
  PlatformEvent ReportEnded;
  // The threads waiting for the report in progress, counted so that its
  // writer knows whether to set the event.
  volatile LONG ReportWaiters;
  // Whether a report left the event set; read and written only by the
  // thread that holds the report guard.
  bool ReportEndedIsSet;
  // When the report in progress passes its bound (MillisecondsTicks), set
  // by the thread that takes the guard: no thread begins to wait for a
  // report past it.
  volatile LONG ReportDeadline;
  // The report thread's id while it still writes a report whose thread went
  // on at the bound, 0 otherwise. Such a report no longer holds the guard,
  // so that a later one writes at least its record; until it ends, no other
  // report dumps (that dump would wait for what this one waits for, and for
  // DumpLock, which it holds) or waits for the log's lock.
  volatile LONG OverdueReport;
  // Counts the reports left past their bound, so that a thread that waited
  // for one knows it was left rather than ended.
  volatile LONG ReportsLeft;
  // Counts the waits for another thread's report begun, for the tests.
  volatile LONG WaitsStarted;
  char16_t* LogFilePath;        // owned, 1 to 259 units, or null: no log
  char16_t* DumpDirectory;      // owned, 1 to 259 units, or null: current directory
  char16_t* ProcessNamePrefix;  // owned, 256 units from attach on; null if that allocation failed
  uint32_t MiniDumpType;
  // Under DumpLock, which serialises every dbghelp call of the recorder: the
  // handle of the recorder's own symbol session, through which each dump is
  // written; open while armed (writers/dump_session.h), null otherwise.
  PlatformProcess DumpSession;

  // The report settings, each stored whole by its setter under
  // SettingsLock and read by reports without any lock (a 32-bit value is
  // read in one piece): each report uses what it reads.
  volatile LONG DumpPolicy;           // 0: a dump for every record; 1: only when unhandled
  volatile LONG DumpLimitPerProcess;  // DWORD bits; 0: no limit
  volatile LONG DumpLimitPerSite;     // DWORD bits; 0: no limit
  volatile LONG RecordFormat;         // 0: the record alone; 1: with its detail lines
  // Non-zero while any of the four differs from its default: the one value
  // that the handler's default path reads.
  volatile LONG OptIns;
  // The report settings' stores, and the installing and removing of the
  // unhandled-exception filter by the setters, arming and disarming. Never
  // taken on the crash path.
  PlatformLock SettingsLock;

  // The unhandled-exception filter, changed under SettingsLock and read by
  // the filter without it. FiltersBelow[0] is the filter it replaced when it
  // was installed over a chain that did not lead back to it, and each later
  // entry one that it was installed over again after that filter had taken
  // its place, and that may call it in turn: the filter calls the last, and
  // each call of it that comes back through one of them the one before.
  PlatformFilter volatile FiltersBelow[4];
  volatile LONG FiltersBelowCount;  // 1 once it was first installed
  bool FilterInstalled;
  // Whether a filter that may call it is in its place: one installed over it
  // that it did not remove, or one it was installed over and put back.
  bool FilterCovered;
  // The thread-local slot (AllocateThreadSlot) that holds each thread's
  // innermost call of the filter in progress, taken when the filter is first
  // installed; 0 when the platform gave none.
  volatile LONG FilterCallSlot;

  // What the dump limits count and the unhandled filter remembers, touched
  // only by the thread that holds the report guard.
  uint32_t DumpsCounted;  // dumps of the process that the limits count
  SiteTable Sites;
  RecordedExceptions Recorded;
  // The unhandled reports at each site (in the slots' counts), kept while a
  // limit is set: a second one at a site is no longer surely the crash.
  SiteTable UnhandledSites;
  // Set, with an interlocked store, once a filter that the unhandled filter
  // called continued an exception it had reported: from then on no unhandled
  // exception is surely the crash.
  volatile LONG UnhandledContinued;
  // Exceptions of recorded codes that passed unrecorded while any report
  // setting is in force (another thread's report was in progress, or too
  // little stack was left), counted, and the threads of the latest few,
  // written by the passing threads themselves with interlocked stores.
  volatile LONG UnrecordedPasses;
  volatile LONG PassedThreads[16];

  // The report thread (report_thread.cpp), a thread of the recorder's own
  // that writes the reports handed over to it (report_handover.cpp). Its
  // setting, stored whole by SetReportThread and read by arming: 1 on, 0 off.
  volatile LONG ReportThreadWanted;
  // 1 while the thread takes reports; changed only by the holder of the
  // report guard, so that a report handed over finds the thread there.
  volatile LONG ReportThreadReady;
  volatile LONG ReportThreadId;  // 0 while there is no such thread
  // How far the thread has come (ReportThreadPhase in report_thread.cpp).
  volatile LONG ReportThreadPhase;
  // Set by a stop: the thread parks for its end at its next wake.
  volatile LONG ReportThreadStopping;
  PlatformThread ReportThread;   // null while there is none
  PlatformThread WatchedThread;  // the process's first thread, whose end ends it
  PlatformEvent ReportWork;      // auto-reset: a report is handed over
  PlatformEvent HandOverDone;    // auto-reset: a handed-over report is written
  void* PreloadedModules[2];     // loaded by the thread, released at its stop
  // Start and stop of the thread, by the setter, arming and disarming; never
  // taken on the crash path.
  PlatformLock ReportThreadLock;
  // Set at process exit, when the thread has been ended by the system.
  volatile LONG ProcessEnding;

  // An unload (FreeLibrary) that met a report in progress keeps this module
  // and dbghelp loaded with a reference of its own each, so that the report
  // ends whole, and leaves the state as it is. Set then, and read by the
  // attach that comes if the host loads the module again.
  volatile LONG KeptAfterUnload;
  void* KeptSelf;     // the reference to this module kept then
  void* KeptDbghelp;  // the one to dbghelp, which now stands for this module's import of it
  // The report process (crash/report_process/): the handler's path as
  // SetReportProcess set it (owned, or null: off), and the handler while one
  // runs, with what it was handed. All of it changes under
  // ReportProcessLock, never on the crash path; Ready also only under the
  // report guard, so that a report handed over finds the handler there (and
  // for one change under the guard alone: the end of a report that an unload
  // met and left the handler to, which lets the handler go).
  char16_t* ReportProcessPath;
  volatile LONG ReportProcessReady;  // 1 while the handler takes reports
  HANDLE ReportProcess;              // the handler's process; null while none runs
  HANDLE HandoverSectionHandle;      // the shared section, and its view here
  struct HandoverSection* Handover;
  PlatformEvent HandoverWork;  // auto-reset: a request (or the stop) for the handler
  PlatformEvent HandoverDone;  // auto-reset: the handler's answer
  HANDLE HandoverHost;         // this process, as the handler was handed it
  // Counts the requests made; each gets the next (never 0), the handler
  // serves each once.
  volatile LONG HandoverSequence;
  // The request that its thread left past its bound while the handler had not
  // finished with it, 0 for none: until the handler has (its answer's
  // Finished), it is behind, and no report is handed over to it.
  volatile LONG HandoverLate;
  // Whether the handles were limited to the handler at its start
  // (PROC_THREAD_ATTRIBUTE_HANDLE_LIST), for the tests.
  volatile LONG HandoverHandlesLimited;
  PlatformLock ReportProcessLock;
};

extern CrashState TheCrashState;

// The report settings as one report reads them, once each.
struct ReportSettings {
  uint32_t DumpPolicy;
  uint32_t DumpLimitPerProcess;
  uint32_t DumpLimitPerSite;
  uint32_t RecordFormat;
};

inline ReportSettings ReadReportSettings() {
  return ReportSettings{static_cast<uint32_t>(TheCrashState.DumpPolicy),
                        static_cast<uint32_t>(TheCrashState.DumpLimitPerProcess),
                        static_cast<uint32_t>(TheCrashState.DumpLimitPerSite),
                        static_cast<uint32_t>(TheCrashState.RecordFormat)};
}

// HandlerHandle while one thread is registering the handler, so that a second
// thread that arms at the same moment sees "armed" and registers nothing: the
// address of the state itself, which no handle of the system can be.
constinit inline void* const kHandlerRegistering = &TheCrashState;

// True while the handler is registered (not while a registration is still
// under way).
inline bool IsCrashHandlerArmed() {
  void* const handle = TheCrashState.HandlerHandle;
  return handle != nullptr && handle != kHandlerRegistering;
}

// True while the report process's handler is still at a request that its
// thread left past its bound (HandoverLate): the mark goes once the handler
// has finished with it.
bool ReportProcessBehind();

// True while a report of another thread than the caller is past its bound
// and still written (OverdueReport), or still written by the handler.
inline bool AnotherReportOverdue() {
  const LONG overdue = AtomicRead(&TheCrashState.OverdueReport);
  return (overdue != 0 && static_cast<uint32_t>(overdue) != CurrentThreadId()) ||
         ReportProcessBehind();
}

// True when `threadId` is the report thread's.
inline bool IsReportThread(uint32_t threadId) {
  return static_cast<uint32_t>(AtomicRead(&TheCrashState.ReportThreadId)) == threadId;
}

// True while the report process takes reports.
inline bool ReportProcessTakesReports() {
  return AtomicRead(&TheCrashState.ReportProcessReady) != 0;
}

// Locks created in the order log, dump, settings, report thread, report
// process, and deleted in the same order; the event made with them, and
// closed after them.
void CreateCrashStateLocks();
void DeleteCrashStateLocks();
