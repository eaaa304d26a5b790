// The Windows calls of the host's side of the report process: the shared
// section, the handles it hands over, and the handler's start, watch and
// end. Never on the crash path but ProcessRuns, which asks with little stack.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

using PlatformProcess = HANDLE;

// An unnamed section of `bytes` in the paging file, mapped read-write here;
// neither the section nor the view can be reached by any other process
// until a handle of it is handed over. Null (and `view` null) on failure.
HANDLE CreateSharedSection(uint32_t bytes, void*& view);
void CloseSharedSection(HANDLE section, void* view);

// A handle of this process with `access` only, not inheritable until the
// start hands it over.
HANDLE OpenOwnProcess(DWORD access);
constexpr DWORD kHandlerHostAccess = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE;

// Starts `path` with `commandLine` (which CreateProcessW may change), the
// `count` handles of `handed` its only inherited ones: they are made
// inheritable for the start alone, and limited to the new process with
// PROC_THREAD_ATTRIBUTE_HANDLE_LIST where the platform takes it
// (`limited` tells). No window, no console, the host's current folder.
// Null on failure.
PlatformProcess StartHandlerProcess(const char16_t* path, char16_t* commandLine,
                                    const HANDLE* handed, uint32_t count, bool& limited);

// True while the process runs, asked with little stack.
bool ProcessRuns(PlatformProcess process);
// True when the process has ended, within `timeoutMs`.
bool ProcessEnded(PlatformProcess process, uint32_t timeoutMs);
void TerminateProcessNow(PlatformProcess process);
void CloseProcess(PlatformProcess process);
uint32_t ProcessIdOf(PlatformProcess process);

// `path` made absolute against the current folder now (GetFullPathNameW):
// the units written without the NUL, 0 when it does not fit `capacity`.
uint32_t AbsolutePathOf(const char16_t* path, char16_t* buffer, uint32_t capacity);
// The current folder, without a trailing backslash but at a drive's root;
// 0 when it does not fit.
uint32_t CurrentFolder(char16_t* buffer, uint32_t capacity);

// A value that no earlier start of this process used, for the handler to
// answer.
uint32_t StartNonce();

// A handle's value as the command line prints it.
inline uint64_t HandleValue(HANDLE handle) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
}
