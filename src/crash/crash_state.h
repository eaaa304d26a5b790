// The one process-wide record of the recorder: settings, locks, the report
// guard with the event that tells its end, and the handle of the registered
// handler.
#pragma once

#include <cstdint>

#include "../platform/win32_platform.h"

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
  // Counts the waits for another thread's report begun, for the tests.
  volatile LONG WaitsStarted;
  char16_t* LogFilePath;        // owned, 1 to 259 units, or null: no log
  char16_t* DumpDirectory;      // owned, 1 to 259 units, or null: current directory
  char16_t* ProcessNamePrefix;  // owned, 256 units from attach on; null if that allocation failed
  uint32_t MiniDumpType;
};

extern CrashState TheCrashState;

// Locks created in the order log, dump, and deleted in the same order; the
// event made with them, set, and closed after them.
void CreateCrashStateLocks();
void DeleteCrashStateLocks();
