// What every stress scenario of the host shares: the module loaded by path,
// the host's own last vectored handler, bounded waits, handle counts and the
// closing checks that no lock and no handle outlived the scenario.
#pragma once

#include <windows.h>

#include <cstdint>

#include "common/module_exports.h"

// The exports of a module loaded with LoadLibraryW.
using Recorder = ModuleExports;

// False (after printing why) when the module cannot be loaded or an export
// is missing or misplaced.
bool LoadRecorder(const wchar_t* path, Recorder& recorder);

// Codes the host raises, all recorded and all resumed by the host's own
// handler: workers 0xE1TTSSSS (thread, sequence), probes 0xE2000000 + n,
// load cycles 0xE3000000 + cycle.
constexpr DWORD kWorkerCodeBase = 0xE1000000;
constexpr DWORD kProbeCodeBase = 0xE2000000;
constexpr DWORD kCycleCodeBase = 0xE3000000;
inline DWORD WorkerCode(uint32_t thread, uint32_t sequence) {
  return kWorkerCodeBase | (thread << 16) | sequence;
}

// Raises `code` as a continuable software exception; returns once the host's
// handler has resumed it.
void RaiseHostException(DWORD code);

// Installs the host's handler, last in the chain (so it runs after the
// recorder's, which arms itself first). It resumes the codes above, calls
// `OnHostException` for each, and ends the thread named by
// `SetFaultingThread` when that thread faults.
void InstallHostHandler();
extern void (*volatile OnHostException)(DWORD code);
void SetFaultingThread(DWORD threadId);
LONG HostExceptionsResumed();
constexpr DWORD kFaultedThreadExitCode = 0xFA17;

// Hang detection only: every wait of the host is bounded by this.
constexpr DWORD kHangTimeoutMs = 120000;

// Ends the process with exit code 3 after kWatchdogMs, first writing a
// minidump of every thread to <work dir>\hang-<pid>.dmp so that the driver can show
// where each one stood.
constexpr DWORD kWatchdogMs = 180000;
void StartWatchdog(const wchar_t* workDirectory);

// Runs `body(argument)` on a new thread and waits for it, bounded. False on
// a hang. The thread's exit code goes to `exitCode` when given.
bool RunOnThread(LPTHREAD_START_ROUTINE body, void* argument, DWORD* exitCode = nullptr);

// Opens a symbol session for the process, which makes the platform's dumps
// fast under Wine. The module never does this itself.
void OpenSymbolSession();

// Open handles of the process, found by probing handle values: Wine's
// GetProcessHandleCount always reports 0. `reported` receives what
// GetProcessHandleCount says, for the record.
DWORD CountOpenHandles(DWORD* reported = nullptr);

// The process's anonymous memory (PagefileUsage; PrivateUsage reads 0
// under Wine). Wine counts resident anonymous pages, so a leak that fits in
// heap pages freed earlier does not show here.
SIZE_T PagefileUsage();

// Bytes in busy blocks of the process heap, where the module allocates: a
// leak shows here byte for byte when HeapWalkSeesSmallBlocks().
SIZE_T ProcessHeapBusyBytes();

// Whether HeapWalk counts a small block of the process heap on its own. Wine
// 8's heap does. Wine 10's low-fragmentation heap carves small blocks out of
// groups that HeapWalk shows as single busy blocks, and keeps a group once it
// has emptied: a small block then shows only when it needs a new group, and a
// group appears once whenever more blocks of a size are alive at once than
// ever before (more so when threads overlap under load).
bool HeapWalkSeesSmallBlocks();

// True when a file matching `pattern` exists.
bool FileMatching(const wchar_t* pattern);

// `directory` + L"\\" + `name` into `out` (MAX_PATH units).
void JoinPath(wchar_t* out, const wchar_t* directory, const wchar_t* name);

// The closing check of a scenario, each step on a new thread and bounded:
// setters point the recorder at `log` and `dumps` (type 0), a report of
// `code` completes, and setters right after it return. Then the handle count
// must be back at `baseline`. Prints what it found; false on a hang or a leak.
bool CheckLocksAndHandles(const Recorder& recorder, DWORD baseline, DWORD code, const wchar_t* log,
                          const wchar_t* dumps);

// Prints "FAIL <what>" and ends the process with exit code 1.
[[noreturn]] void Fail(const char* what);
