#include "common/handler_children.h"

#include <tlhelp32.h>

#include <cwchar>

HandlerChildren FindHandlerChildren(DWORD parent) {
  HandlerChildren found{false, 0, 0};
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  found.Listed = true;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID == parent &&
        std::wcsstr(entry.szExeFile, L".Handler.exe") != nullptr) {
      ++found.Count;
      found.LastId = entry.th32ProcessID;
    }
  }
  CloseHandle(snapshot);
  return found;
}

void HoldThreadsOf(DWORD processId, bool hold) {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != processId) continue;
    const HANDLE thread =
        OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, entry.th32ThreadID);
    if (thread == nullptr) continue;
    if (hold) {
      SuspendThread(thread);
      // A suspension takes hold a moment later; the context is there only
      // once the thread has stopped.
      CONTEXT context{};
      context.ContextFlags = CONTEXT_CONTROL;
      GetThreadContext(thread, &context);
    } else {
      ResumeThread(thread);
    }
    CloseHandle(thread);
  }
  CloseHandle(snapshot);
}

SuspendedThreads SuspendedThreadsOfThisProcess(DWORD except) {
  SuspendedThreads found{0, 0};
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != GetCurrentProcessId() || entry.th32ThreadID == except) {
      continue;
    }
    const HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
    if (thread == nullptr) continue;
    // The count before this call's own suspension.
    const DWORD before = SuspendThread(thread);
    if (before != static_cast<DWORD>(-1)) {
      ResumeThread(thread);
      if (before > 0) {
        ++found.Count;
        found.LastId = entry.th32ThreadID;
      }
    }
    CloseHandle(thread);
  }
  CloseHandle(snapshot);
  return found;
}
