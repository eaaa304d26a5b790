/*
 * Creates a second process with a chosen set of handles, along with the shared memory and process
 * handles that go with it. A section is created and mapped first, then its handle and others can
 * be passed to StartHandlerProcess, which makes them inheritable just for the duration of the
 * start. The process handle it returns is the caller's, to be polled, waited on or terminated, and
 * finally closed. Failures come back as null, false or 0.
 */
#include "platform/report_process_platform.h"

namespace {

LPCWSTR AsWide(const char16_t* text) { return reinterpret_cast<LPCWSTR>(text); }

void MarkInheritable(const HANDLE* handles, uint32_t count, bool inheritable) {
  for (uint32_t i = 0; i < count; ++i) {
    SetHandleInformation(handles[i], HANDLE_FLAG_INHERIT, inheritable ? HANDLE_FLAG_INHERIT : 0);
  }
}

// Room for a list of one attribute, which InitializeProcThreadAttributeList
// is asked to fit first: 48 bytes on x64 under Windows 10, less under Wine.
alignas(8) unsigned char AttributeRoom[256];

// CreateProcessW may write into the command line, so it has to be a mutable buffer. Handle
// inheritance is on in both kinds of start, since a handle list requires it; without a list the
// child gets every inheritable handle of this process.
PlatformProcess Start(const char16_t* path, char16_t* commandLine, STARTUPINFOEXW& startup,
                      DWORD flags) {
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(AsWide(path), reinterpret_cast<LPWSTR>(commandLine), nullptr, nullptr, TRUE,
                      flags | CREATE_NO_WINDOW | CREATE_DEFAULT_ERROR_MODE, nullptr, nullptr,
                      &startup.StartupInfo, &started)) {
    return nullptr;
  }
  CloseHandle(started.hThread);
  return started.hProcess;
}

}  // namespace

// The view and the section succeed or fail together: if mapping fails, the section is closed and
// both come back null.
HANDLE CreateSharedSection(uint32_t bytes, void*& view) {
  view = nullptr;
  const HANDLE section =
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, bytes, nullptr);
  if (section == nullptr) return nullptr;
  view = MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, bytes);
  if (view == nullptr) {
    CloseHandle(section);
    return nullptr;
  }
  return section;
}

void CloseSharedSection(HANDLE section, void* view) {
  if (view != nullptr) UnmapViewOfFile(view);
  if (section != nullptr) CloseHandle(section);
}

// GetCurrentProcess gives a pseudo handle that means "self" to whichever process uses it, so a
// real one is made. With options 0, it carries just the rights in `access`.
HANDLE OpenOwnProcess(DWORD access) {
  HANDLE process = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &process,
                       access, FALSE, 0)) {
    return nullptr;
  }
  return process;
}

PlatformProcess StartHandlerProcess(const char16_t* path, char16_t* commandLine,
                                    const HANDLE* handed, uint32_t count, bool& limited) {
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  SIZE_T room = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &room);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(AttributeRoom);
  limited = room != 0 && room <= sizeof AttributeRoom &&
            InitializeProcThreadAttributeList(list, 1, 0, &room) != FALSE;
  if (limited) {
    // The list keeps this pointer rather than a copy, so `handed` must stay valid until the list
    // is deleted.
    void* const values = static_cast<void*>(const_cast<HANDLE*>(handed));
    limited = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, values,
                                        count * sizeof(HANDLE), nullptr, nullptr) != FALSE;
    if (!limited) DeleteProcThreadAttributeList(list);
  }
  // Handles named in the list must be inheritable as well, or the start fails.
  MarkInheritable(handed, count, true);
  PlatformProcess process = nullptr;
  if (limited) {
    startup.lpAttributeList = list;
    startup.StartupInfo.cb = sizeof startup;
    process = Start(path, commandLine, startup, EXTENDED_STARTUPINFO_PRESENT);
    DeleteProcThreadAttributeList(list);
    // A platform that refuses the list still starts the handler without it.
    if (process == nullptr && GetLastError() != ERROR_FILE_NOT_FOUND &&
        GetLastError() != ERROR_PATH_NOT_FOUND && GetLastError() != ERROR_BAD_EXE_FORMAT) {
      limited = false;
    }
  }
  // Reached when no list could be set up or the limited start was refused. If the executable was
  // missing or malformed, `limited` stays true and no second try is made.
  if (!limited && process == nullptr) {
    STARTUPINFOEXW plain{};
    plain.StartupInfo.cb = sizeof plain.StartupInfo;
    process = Start(path, commandLine, plain, 0);
  }
  MarkInheritable(handed, count, false);
  return process;
}

bool ProcessRuns(PlatformProcess process) {
  DWORD code = 0;
  return GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
}

bool ProcessEnded(PlatformProcess process, uint32_t timeoutMs) {
  return WaitForSingleObject(process, timeoutMs) == WAIT_OBJECT_0;
}

void TerminateProcessNow(PlatformProcess process) { TerminateProcess(process, 1); }

void CloseProcess(PlatformProcess process) {
  if (process != nullptr) CloseHandle(process);
}

uint32_t ProcessIdOf(PlatformProcess process) { return GetProcessId(process); }

uint32_t AbsolutePathOf(const char16_t* path, char16_t* buffer, uint32_t capacity) {
  // When the buffer is too small the call returns the size needed, terminator included: a 6-unit
  // path with capacity 6 gives 7, hence 0 here; with capacity 7 it gives 6.
  const DWORD units =
      GetFullPathNameW(AsWide(path), capacity, reinterpret_cast<LPWSTR>(buffer), nullptr);
  return units < capacity ? units : 0;
}

uint32_t CurrentFolder(char16_t* buffer, uint32_t capacity) {
  const DWORD units = GetCurrentDirectoryW(capacity, reinterpret_cast<LPWSTR>(buffer));
  if (units == 0 || units >= capacity) return 0;
  // "C:\" keeps its backslash; any other folder has none at its end.
  return units;
}

uint32_t StartNonce() {
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  static volatile LONG starts = 0;
  // The count sets apart calls that fall within one clock tick.
  const auto count = static_cast<uint32_t>(InterlockedIncrement(&starts));
  return static_cast<uint32_t>(counter.QuadPart) ^ (GetCurrentProcessId() << 16) ^
         (count * 0x9E3779B9u) ^ GetTickCount();
}
