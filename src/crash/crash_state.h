// The one process-wide record of the recorder: settings, locks, the report
// guard and the handle of the registered handler.
#pragma once

#include <cstdint>

#include "../platform/win32_platform.h"

// A plain aggregate in static storage: zero when the module is loaded, no
// constructor runs. The locks exist between CreateCrashStateLocks and
// DeleteCrashStateLocks, which the module's attach and detach call.
struct CrashState {
  void* volatile HandlerHandle;  // null while not armed
  PlatformLock GuardLock;        // ReportInProgress
  PlatformLock LogLock;          // LogFilePath, and the log writer's whole run
  // DumpDirectory and MiniDumpType. The dump writer reads ProcessNamePrefix
  // under it too, though the prefix needs no lock: attach writes it before
  // any handler is armed, and detach releases it after the handler is gone.
  PlatformLock DumpLock;
  volatile int32_t ReportInProgress;
  char16_t* LogFilePath;        // owned, 1 to 259 units, or null: no log
  char16_t* DumpDirectory;      // owned, 1 to 259 units, or null: current directory
  char16_t* ProcessNamePrefix;  // owned, 256 units from attach on; null if that allocation failed
  uint32_t MiniDumpType;
};

extern CrashState TheCrashState;

// Created in the order guard, log, dump, and deleted in the same order.
void CreateCrashStateLocks();
void DeleteCrashStateLocks();
