#include "platform/handler_platform.h"

#include <dbghelp.h>

#include "platform/win32_platform.h"

const char16_t* OwnCommandLine() { return reinterpret_cast<const char16_t*>(GetCommandLineW()); }

void EndOwnProcess(uint32_t code) { ExitProcess(code); }

HANDLE InheritedHandle(uint64_t value) {
  // A handle is a value of the pointer's width.
  const auto handle = reinterpret_cast<HANDLE>(  // NOLINT(performance-no-int-to-ptr)
      static_cast<uintptr_t>(value));
  DWORD flags = 0;
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle)) == value &&
                 GetHandleInformation(handle, &flags)
             ? handle
             : nullptr;
}

void* MapHandedSection(HANDLE section, size_t bytes) {
  return MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, bytes);
}

uint32_t ProcessIdOfHandle(HANDLE process) { return GetProcessId(process); }

HandlerWake WaitForWorkOrHostEnd(HANDLE work, HANDLE host) {
  const HANDLE handles[2] = {host, work};
  const DWORD woke = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
  if (woke == WAIT_OBJECT_0) return HandlerWake::HostEnded;
  if (woke == WAIT_OBJECT_0 + 1) return HandlerWake::Work;
  return HandlerWake::Failed;
}

void SignalEvent(HANDLE event) { SetEvent(event); }

bool ReadHostMemory(HANDLE host, uint64_t address, void* into, size_t bytes) {
  if (address != static_cast<uintptr_t>(address)) return false;
  SIZE_T read = 0;
  // An address of the host's is a value of the pointer's width.
  const auto from = reinterpret_cast<const void*>(  // NOLINT(performance-no-int-to-ptr)
      static_cast<uintptr_t>(address));
  return ReadProcessMemory(host, from, into, bytes, &read) && read == bytes;
}

bool QueryHostMemory(HANDLE host, uint64_t address, MEMORY_BASIC_INFORMATION& info) {
  if (address != static_cast<uintptr_t>(address)) return false;
  const auto at = reinterpret_cast<const void*>(  // NOLINT(performance-no-int-to-ptr)
      static_cast<uintptr_t>(address));
  return VirtualQueryEx(host, at, &info, sizeof info) == sizeof info;
}

uint32_t ReadHostMappedFileName(HANDLE host, uint64_t address, char16_t* buffer,
                                uint32_t capacity) {
  if (address != static_cast<uintptr_t>(address)) return 0;
  const auto* const at = reinterpret_cast<const void*>(  // NOLINT(performance-no-int-to-ptr)
      static_cast<uintptr_t>(address));
  return ReadMappedFileNameOf(host, at, buffer, capacity);
}

bool IsThreadOfProcess(uint32_t threadId, uint32_t processId) {
  const HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, threadId);
  if (thread == nullptr) return false;
  DWORD code = 0;
  const bool ours = GetProcessIdOfThread(thread) == processId && GetExitCodeThread(thread, &code) &&
                    code == STILL_ACTIVE;
  CloseHandle(thread);
  return ours;
}

void PreloadSystemModule(const char16_t* name) {
  LoadLibraryExW(reinterpret_cast<LPCWSTR>(name), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

bool OpenHostSymbolSession(HANDLE host) {
  // Wine's dbghelp takes a Wine process for a live target and then walks,
  // in every dump, the list of the host's own Unix libraries (read from the
  // host's memory, each file opened and parsed) for a stream of Wine's own,
  // which no reader of Windows dumps looks at; the variable, read when the
  // session opens, leaves that out. Windows' dbghelp knows no such variable.
  SetEnvironmentVariableW(L"DBGHELP_NOLIVE", L"1");
  const bool opened = SymInitializeW(host, nullptr, FALSE) != FALSE;
  SetEnvironmentVariableW(L"DBGHELP_NOLIVE", nullptr);
  return opened;
}

bool WriteHostMiniDump(HANDLE host, uint32_t processId, HANDLE file, uint32_t dumpType,
                       uint32_t threadId, EXCEPTION_POINTERS* pointers,
                       const MINIDUMP_USER_STREAM* stream) {
  MINIDUMP_EXCEPTION_INFORMATION exception;
  exception.ThreadId = threadId;
  exception.ExceptionPointers = pointers;
  // The records are this process's copies, read out of the host once.
  exception.ClientPointers = FALSE;
  // The call takes its array of streams as not const, and only reads it.
  MINIDUMP_USER_STREAM_INFORMATION streams{1, const_cast<MINIDUMP_USER_STREAM*>(stream)};
  return MiniDumpWriteDump(host, processId, file, static_cast<MINIDUMP_TYPE>(dumpType), &exception,
                           stream != nullptr ? &streams : nullptr, nullptr) != FALSE;
}
