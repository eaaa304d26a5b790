/*
 * Puts locks, events, threads, modules, thread-local slots, heap memory and minidump writing
 * behind functions that report failure as null, false or 0. It keeps no state: the caller holds
 * what a create, open, load or allocate function returned and gives it back through the matching
 * one. Events, threads, modules and memory may be null there, and a slot 0, so that a caller can
 * clean up after a partial failure without testing each. The waiting functions turn the platform's
 * wait codes into a plain answer, in which a failed wait looks like a timeout except in
 * WaitAlertably.
 */
#include "platform/win32_platform.h"

#include <dbghelp.h>
#include <tlhelp32.h>

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 paths pass straight to the W calls");

namespace {

LPCWSTR AsWide(const char16_t* text) { return reinterpret_cast<LPCWSTR>(text); }

}  // namespace

void CreatePlatformLock(PlatformLock& lock) { InitializeCriticalSection(&lock); }
void DeletePlatformLock(PlatformLock& lock) { DeleteCriticalSection(&lock); }
void TakeLock(PlatformLock& lock) { EnterCriticalSection(&lock); }
void ReleaseLock(PlatformLock& lock) { LeaveCriticalSection(&lock); }
bool TryTakeLock(PlatformLock& lock) { return TryEnterCriticalSection(&lock) != FALSE; }

PlatformEvent CreateManualResetEvent(bool set) { return CreateEventW(nullptr, TRUE, set, nullptr); }

void CloseEvent(PlatformEvent event) {
  if (event != nullptr) CloseHandle(event);
}

void SetEventState(PlatformEvent event, bool set) {
  if (event == nullptr) return;
  if (set) {
    SetEvent(event);
  } else {
    ResetEvent(event);
  }
}

bool WaitForEvent(PlatformEvent event, uint32_t timeoutMs) {
  return event != nullptr && WaitForSingleObject(event, timeoutMs) == WAIT_OBJECT_0;
}

// One satisfied wait unsets it again, so each signal wakes a single waiter.
PlatformEvent CreateAutoResetEvent() { return CreateEventW(nullptr, FALSE, FALSE, nullptr); }

void YieldToOtherThreads() { SwitchToThread(); }

PlatformThread StartThread(LPTHREAD_START_ROUTINE body, size_t stackReserve, uint32_t& threadId) {
  DWORD id = 0;
  // Without the flag, `stackReserve` would be the size committed at the start rather than the size
  // reserved. `body` gets a null argument.
  const HANDLE thread =
      CreateThread(nullptr, stackReserve, body, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
  threadId = id;
  return thread;
}

void CloseThread(PlatformThread thread) {
  if (thread != nullptr) CloseHandle(thread);
}

// False also when the wait itself fails, so it does not prove that the thread still runs.
bool ThreadEnded(PlatformThread thread, uint32_t timeoutMs) {
  return WaitForSingleObject(thread, timeoutMs) == WAIT_OBJECT_0;
}

// A thread that still runs gives STILL_ACTIVE (259), and a failed query gives 0, the same as a
// normal end.
uint32_t ThreadExitCode(PlatformThread thread) {
  DWORD code = 0;
  return GetExitCodeThread(thread, &code) ? code : 0;
}

// The thread gets no chance to clean up: a critical section it holds stays held.
void TerminateThreadNow(PlatformThread thread) { TerminateThread(thread, 0); }

PlatformThread OpenFirstThreadOfProcess() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return nullptr;
  const DWORD process = GetCurrentProcessId();
  HANDLE first = nullptr;
  ULONGLONG firstMade = ~ULONGLONG{0};
  THREADENTRY32 entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    // The snapshot lists the threads of the whole system, whatever process id it was asked for.
    if (entry.th32OwnerProcessID != process) continue;
    const HANDLE thread =
        OpenThread(SYNCHRONIZE | THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
    if (thread == nullptr) continue;
    FILETIME made, ended, kernel, user;
    // A thread whose times cannot be read counts as the latest, so that it is kept only when no
    // other has a readable time.
    const ULONGLONG madeAt = GetThreadTimes(thread, &made, &ended, &kernel, &user)
                                 ? (ULONGLONG{made.dwHighDateTime} << 32) | made.dwLowDateTime
                                 : ~ULONGLONG{0};
    // One handle at most stays open between rounds. With creation times 500, 300 and 400, the
    // first is taken, the second replaces it and closes its handle, and the third is closed at
    // once.
    if (first == nullptr || madeAt < firstMade) {
      if (first != nullptr) CloseHandle(first);
      first = thread;
      firstMade = madeAt;
    } else {
      CloseHandle(thread);
    }
  }
  CloseHandle(snapshot);
  return first;
}

bool QueueThreadCall(PlatformThread thread, PlatformThreadCall call, ULONG_PTR argument) {
  return QueueUserAPC(call, thread, argument) != 0;
}

void EndThisThread(uint32_t code) { ExitThread(code); }

bool QueueThreadExit(PlatformThread thread) {
  // ExitThread is kernel32's own, reached through the import table: no code
  // of this module runs for it. Its argument, the exit code, is the call's
  // (a DWORD in the low half of the ULONG_PTR on x64, the same on x86).
  const auto exitThread =
      reinterpret_cast<void*>(&ExitThread);  // NOLINT(bugprone-casting-through-void)
  return QueueUserAPC(reinterpret_cast<PAPCFUNC>(exitThread), thread, 0) != 0;
}

AlertableWake WaitAlertably(PlatformEvent work, PlatformThread watched) {
  HANDLE handles[2];
  DWORD count = 0;
  // Packed without gaps, since a null handle would make the whole wait fail. `work` goes first
  // because the lowest index wins when both are signalled: work already queued is reported before
  // the end of the thread.
  if (work != nullptr) handles[count++] = work;
  if (watched != nullptr) handles[count++] = watched;
  // With nothing to wait for, the sleep ends only once a queued call has run.
  const DWORD woke = count == 0 ? SleepEx(INFINITE, TRUE)
                                : WaitForMultipleObjectsEx(count, handles, FALSE, INFINITE, TRUE);
  if (woke == WAIT_IO_COMPLETION) return AlertableWake::CallRan;
  // WAIT_FAILED is the largest DWORD, so the range check catches it too.
  if (count == 0 || woke >= WAIT_OBJECT_0 + count) return AlertableWake::Failed;
  // Compares handles, not indexes: with `work` null, `watched` sits at index 0 and still gives
  // Ended.
  return handles[woke - WAIT_OBJECT_0] == work ? AlertableWake::Work : AlertableWake::Ended;
}

bool SignalAndWait(PlatformEvent signal, HANDLE waited, uint32_t timeoutMs) {
  // FALSE makes the wait not alertable, so calls queued to this thread do not run during it.
  return SignalObjectAndWait(signal, waited, timeoutMs, FALSE) == WAIT_OBJECT_0;
}

bool ReadControlContextOf(PlatformThread thread, CONTEXT& context) {
  // `thread` must not be the calling thread, which would stop here and never reach ResumeThread.
  // Until that call, nothing may need a lock that the suspended thread could hold.
  if (SuspendThread(thread) == static_cast<DWORD>(-1)) return false;
  context = CONTEXT{};
  context.ContextFlags = CONTEXT_CONTROL;
  const bool read = GetThreadContext(thread, &context) != FALSE;
  ResumeThread(thread);
  return read;
}

bool ThreadRuns(PlatformThread thread) {
  DWORD code = 0;
  return GetExitCodeThread(thread, &code) && code == STILL_ACTIVE;
}

void* LoadModuleIfAbsent(const char16_t* name) {
  if (GetModuleHandleW(AsWide(name)) != nullptr) return nullptr;
  // Searches the system folder alone, so a file of the same name beside the executable is not
  // loaded.
  return LoadLibraryExW(AsWide(name), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

void ReleaseModule(void* module) {
  if (module != nullptr) FreeLibrary(static_cast<HMODULE>(module));
}

void* ReferenceModuleAt(const void* address) {
  HMODULE module = nullptr;
  // The flag makes the call read its name argument as an address. No flag asks it to leave the
  // count alone, so ReleaseModule must follow.
  return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, static_cast<LPCWSTR>(address),
                            &module)
             ? module
             : nullptr;
}

void* ReferenceModuleNamed(const char16_t* name) {
  HMODULE module = nullptr;
  return GetModuleHandleExW(0, AsWide(name), &module) ? module : nullptr;
}

uintptr_t StackBytesBelow(const void* local) {
  // The stack is one reservation: its AllocationBase is the bottom, however
  // much of it is committed yet.
  MEMORY_BASIC_INFORMATION region;
  if (VirtualQuery(local, &region, sizeof region) == 0) return 0;
  // For a local at 0x1FF000 in a stack reserved from 0x100000, this gives 0xFF000 bytes.
  return reinterpret_cast<uintptr_t>(local) - reinterpret_cast<uintptr_t>(region.AllocationBase);
}

bool QueryMemory(const void* address, MEMORY_BASIC_INFORMATION& info) {
  return VirtualQuery(address, &info, sizeof info) != 0;
}

void CopyException(const EXCEPTION_POINTERS& exception, EXCEPTION_RECORD& record,
                   CONTEXT& context) {
  // The flag of extended state (CONTEXT_XSTATE's own bit on x86 and x64).
  constexpr DWORD kExtendedState = 0x40;
  record = *exception.ExceptionRecord;
  context = *exception.ContextRecord;
  // The assignment copied only sizeof(CONTEXT) bytes; with the flag left set, a reader would look
  // for extended state past the end of the copy. Clearing this one bit keeps the architecture's
  // bit.
  context.ContextFlags &= ~kExtendedState;
}

void* AddFirstVectoredHandler(PlatformHandler handler) {
  return AddVectoredExceptionHandler(1, handler);
}

void RemoveVectoredHandler(void* handle) { RemoveVectoredExceptionHandler(handle); }

PlatformFilter ReplaceUnhandledFilter(PlatformFilter filter) {
  return SetUnhandledExceptionFilter(filter);
}

uint32_t AllocateThreadSlot() {
  const DWORD index = TlsAlloc();
  if (index == TLS_OUT_OF_INDEXES) return 0;
  if (index >= TLS_MINIMUM_AVAILABLE) {
    TlsFree(index);
    return 0;
  }
  // Index 0 is a valid one, so the shift by one leaves 0 free to mean none: indexes 0 to 63 become
  // slots 1 to 64.
  return index + 1;
}

void ReleaseThreadSlot(uint32_t slot) {
  if (slot != 0) TlsFree(slot - 1);
}

// Neither this nor WriteThreadSlot tests for slot 0, which would wrap to an invalid index. A
// successful TlsGetValue also clears the thread's last error, so a caller that needs it must save
// it first.
void* ReadThreadSlot(uint32_t slot) { return TlsGetValue(slot - 1); }

void WriteThreadSlot(uint32_t slot, void* value) { TlsSetValue(slot - 1, value); }

uint32_t ReadExecutablePath(char16_t* buffer, uint32_t capacity) {
  // A path too long is cut to fit and the result is then `capacity`, so only a smaller result is a
  // whole path.
  return GetModuleFileNameW(nullptr, reinterpret_cast<LPWSTR>(buffer), capacity);
}

namespace {

// The dump's questions for each thread: whether it goes in (Windows asks
// IncludeThreadCallback first), and what of it is written (Wine asks only
// ThreadCallback). The stack is left out; the thread itself stays, since
// Wine's thread list, with a thread left out, keeps the size that counts it,
// which Breakpad's reader refuses (tests/probes).
BOOL CALLBACK LeaveOutThread(void* leftOut, PMINIDUMP_CALLBACK_INPUT input,
                             PMINIDUMP_CALLBACK_OUTPUT output) {
  const uint32_t thread = *static_cast<const uint32_t*>(leftOut);
  if ((input->CallbackType == IncludeThreadCallback && input->IncludeThread.ThreadId == thread) ||
      (input->CallbackType == ThreadCallback && input->Thread.ThreadId == thread)) {
    // Clears one bit, so the thread's registers are still written. Returning FALSE to
    // IncludeThreadCallback would drop the thread altogether.
    output->ThreadWriteFlags &= ~static_cast<ULONG>(ThreadWriteStack);
  }
  return TRUE;
}

}  // namespace

bool WriteMiniDump(PlatformFile file, PlatformProcess process, uint32_t dumpType, uint32_t threadId,
                   EXCEPTION_POINTERS* pointers, uint32_t leftOutThreadId,
                   const MINIDUMP_USER_STREAM* extra) {
  MINIDUMP_EXCEPTION_INFORMATION exception;
  exception.ThreadId = threadId;
  exception.ExceptionPointers = pointers;
  exception.ClientPointers = TRUE;
  // The callback reads the id through this pointer to the parameter, which lives as long as the
  // dump call that uses it.
  MINIDUMP_CALLBACK_INFORMATION callback{LeaveOutThread, &leftOutThreadId};
  // The call takes its array of streams as not const, and only reads it.
  MINIDUMP_USER_STREAM_INFORMATION streams{1, const_cast<MINIDUMP_USER_STREAM*>(extra)};
  return MiniDumpWriteDump(process != nullptr ? process : GetCurrentProcess(),
                           GetCurrentProcessId(), file, static_cast<MINIDUMP_TYPE>(dumpType),
                           &exception, extra != nullptr ? &streams : nullptr,
                           leftOutThreadId != 0 ? &callback : nullptr) != FALSE;
}

// The memory is not zeroed.
void* AllocateMemory(size_t bytes) { return HeapAlloc(GetProcessHeap(), 0, bytes); }

void ReleaseMemory(void* memory) {
  if (memory != nullptr) HeapFree(GetProcessHeap(), 0, memory);
}

uint32_t ConvertAnsiToUtf16(const char* text, uint32_t length, char16_t* buffer,
                            uint32_t capacity) {
  // MultiByteToWideChar treats a length of 0 as an error, so an empty text never reaches it.
  if (length == 0) return 0;
  const int units =
      MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length),
                          reinterpret_cast<LPWSTR>(buffer), static_cast<int>(capacity));
  return units > 0 ? static_cast<uint32_t>(units) : 0;
}

uint32_t AnsiBytesPerUnit() {
  CPINFO info;
  // Falls back to 3, the largest answer, so that a buffer sized by it is large enough.
  if (!GetCPInfo(CP_ACP, &info) || info.MaxCharSize < 1) return 3;
  // UTF-8 reports 4 bytes per character, but those 4 make two units.
  return info.MaxCharSize < 3 ? info.MaxCharSize : 3;
}
