// The Windows operations that the recorder calls, each a thin wrapper named
// after what it does. Everything the crash logic asks of KERNEL32 and DBGHELP
// passes through here; it speaks Windows' own types and decides nothing.
#pragma once

#include <windows.h>
// dbghelp.h needs windows.h first.
#include <dbghelp.h>

#include <cstddef>
#include <cstdint>

using PlatformLock = CRITICAL_SECTION;
using PlatformFile = HANDLE;
using PlatformHandler = PVECTORED_EXCEPTION_HANDLER;
using PlatformEvent = HANDLE;
using PlatformFilter = LPTOP_LEVEL_EXCEPTION_FILTER;
using PlatformThread = HANDLE;
using PlatformThreadCall = PAPCFUNC;

// Locks: re-entrant for the thread that holds them.
void CreatePlatformLock(PlatformLock& lock);
void DeletePlatformLock(PlatformLock& lock);
void TakeLock(PlatformLock& lock);
void ReleaseLock(PlatformLock& lock);
// Takes the lock when no other thread holds it; false at once otherwise.
bool TryTakeLock(PlatformLock& lock);

// Stores `value` when `*target` equals `expected`; returns what was there.
inline void* CompareExchangePointer(void* volatile* target, void* value, void* expected) {
  return InterlockedCompareExchangePointer(target, value, expected);
}
inline LONG CompareExchange(volatile LONG* target, LONG value, LONG expected) {
  return InterlockedCompareExchange(target, value, expected);
}
// Full barriers, so that what was written before is seen before the value.
inline LONG AtomicRead(volatile LONG* target) { return InterlockedCompareExchange(target, 0, 0); }
inline void AtomicWrite(volatile LONG* target, LONG value) { InterlockedExchange(target, value); }
inline void AtomicIncrement(volatile LONG* target) { InterlockedIncrement(target); }
inline LONG AtomicIncrementAndRead(volatile LONG* target) { return InterlockedIncrement(target); }
inline void AtomicDecrement(volatile LONG* target) { InterlockedDecrement(target); }
inline LONG64 AtomicRead64(volatile LONG64* target) {
  return InterlockedCompareExchange64(target, 0, 0);
}
inline void AtomicIncrement64(volatile LONG64* target) { InterlockedIncrement64(target); }

// Manual-reset events; null when the platform refuses one. Waiting takes no
// lock. WaitForEvent is true when the event was set within `timeoutMs`, false
// on a timeout or on any failure (a null event included).
PlatformEvent CreateManualResetEvent(bool set);
void CloseEvent(PlatformEvent event);
void SetEventState(PlatformEvent event, bool set);
bool WaitForEvent(PlatformEvent event, uint32_t timeoutMs);
// An auto-reset event, unset; null when the platform refuses one.
PlatformEvent CreateAutoResetEvent();
// Lets other threads run before the caller goes on.
void YieldToOtherThreads();
void SleepMilliseconds(uint32_t milliseconds);
// Milliseconds since the system started, wrapping after 49.7 days: only
// differences mean something.
uint32_t MillisecondsTicks();

// Bytes of the calling thread's stack below `local` (the address of one of
// the caller's own variables), down to the bottom of the stack's whole
// reservation; 0 when the platform cannot tell.
uintptr_t StackBytesBelow(const void* local);

// The calling thread's stack as its environment block gives it, read with
// no call (thread_stack.cpp): the lowest committed address, the bottom of
// the whole reservation, and the top, where its first frame begins (the
// stack grows down from there).
uintptr_t CommittedStackLimit();
uintptr_t StackReservationBase();
uintptr_t StackTop();

// What VirtualQuery says of the region that holds `address`; false when it
// says nothing.
bool QueryMemory(const void* address, MEMORY_BASIC_INFORMATION& info);

// The path of the file mapped at `address` of this process (an image's base,
// for a module), as the kernel names it (a device path such as
// \Device\HarddiskVolume2\..., or Wine's \??\Z:\...): the units written
// to the start of `buffer`, no NUL after them, or 0 when the name does not
// fit. It asks the kernel about the mapping, which takes neither the loader
// lock nor the heap, and writes only into `buffer`, which must be aligned as
// a pointer is (the kernel's answer starts with one). FindMappedFileNameQuery,
// called once before (at attach), finds the kernel's call; without it the
// name comes from K32GetMappedFileNameW, which under Wine fails for a path
// longer than MAX_PATH. (platform/mapped_file_name.cpp, which the handler
// links too.)
void FindMappedFileNameQuery();
uint32_t ReadMappedFileName(const void* address, char16_t* buffer, uint32_t capacity);
// The same of another process, held with PROCESS_QUERY_INFORMATION.
uint32_t ReadMappedFileNameOf(HANDLE process, const void* address, char16_t* buffer,
                              uint32_t capacity);

// The id of the thread that holds the loader lock, 0 when none does.
uint32_t LoaderLockOwnerThreadId();

// Vectored exception handling. The handler is called before those registered
// earlier; the result is null when the platform refuses.
void* AddFirstVectoredHandler(PlatformHandler handler);
void RemoveVectoredHandler(void* handle);

// Makes `filter` the process's unhandled-exception filter; returns the one
// it replaces (null for none).
PlatformFilter ReplaceUnhandledFilter(PlatformFilter filter);

// A thread-local slot: one pointer per thread, null in every thread until
// that thread writes it. Only the first 64 slots of the process are taken,
// since those live in each thread's environment block: reading and writing
// them allocates nothing and takes no lock (a later slot is allocated for a
// thread at its first write). A slot is its index plus one; 0 is none.
uint32_t AllocateThreadSlot();
void ReleaseThreadSlot(uint32_t slot);
void* ReadThreadSlot(uint32_t slot);
void WriteThreadSlot(uint32_t slot, void* value);

// The context of the function that calls this one, as it stands right
// after the call (its instruction pointer is the call's return address).
// How it is captured differs by architecture: win32_context_x86.cpp and
// win32_context_x64.cpp.
void CaptureContextOfCaller(CONTEXT& context);

// The instruction pointer of a context of this architecture.
uintptr_t InstructionPointerOf(const CONTEXT& context);

// Copies an exception's record and context. The record keeps the address
// of a nested record as a value; the copy of the context is the CONTEXT
// alone, without the extended state that may follow it (and says so in its
// flags).
void CopyException(const EXCEPTION_POINTERS& exception, EXCEPTION_RECORD& record, CONTEXT& context);

// Threads. A thread started here reserves `stackReserve` bytes of stack,
// committed as it is used; null when the platform refuses one.
PlatformThread StartThread(LPTHREAD_START_ROUTINE body, size_t stackReserve, uint32_t& threadId);
void CloseThread(PlatformThread thread);
// True when the thread has ended, within `timeoutMs`.
bool ThreadEnded(PlatformThread thread, uint32_t timeoutMs);
uint32_t ThreadExitCode(PlatformThread thread);
void TerminateThreadNow(PlatformThread thread);
// The thread of this process that was made first and still runs (its main
// thread, unless that has ended), opened to be waited for; null when the
// platform will not tell.
PlatformThread OpenFirstThreadOfProcess();
// Queues `call(argument)` to run on `thread` in its next alertable wait;
// false when the platform refuses (the thread has ended, say).
bool QueueThreadCall(PlatformThread thread, PlatformThreadCall call, ULONG_PTR argument);
// Ends the calling thread with `code`.
[[noreturn]] void EndThisThread(uint32_t code);
// Queues the thread's end, ExitThread(0), to run in its next alertable wait:
// it runs nothing of the caller's module, and never returns.
bool QueueThreadExit(PlatformThread thread);
// An alertable wait, for ever, until `work` is set or `watched` has ended
// (either may be null: then it is not waited for): which of them, a queued
// call ran, or the wait failed (an unusable handle).
enum class AlertableWake : uint8_t { Work, Ended, CallRan, Failed };
AlertableWake WaitAlertably(PlatformEvent work, PlatformThread watched);
// Sets `signal` and waits for `waited` (an event or a thread) in one call,
// the one of the platform's waits that takes least of the caller's stack
// (Wine's WaitForSingleObject and WaitForMultipleObjects copy the handles
// into an array of 64 on the stack); true when `waited` was signalled within
// `timeoutMs`.
bool SignalAndWait(PlatformEvent signal, HANDLE waited, uint32_t timeoutMs);
// True while the thread runs, asked with little stack.
bool ThreadRuns(PlatformThread thread);
// The control registers (instruction and stack pointers) of `thread`,
// suspended for the reading; false when they cannot be read.
bool ReadControlContextOf(PlatformThread thread, CONTEXT& context);

// Modules. LoadModuleIfAbsent loads the module (of the system folders, by
// name) and returns it only when it was not loaded yet; null when it was or
// cannot be. ReleaseModule lets such a module go.
void* LoadModuleIfAbsent(const char16_t* name);
void ReleaseModule(void* module);
// A reference of the caller's own to a module already loaded, by an address
// inside it or by its name, which keeps it loaded until ReleaseModule; null
// when there is no such module. Both take the loader lock: called inside it
// (a DllMain), they never wait.
void* ReferenceModuleAt(const void* address);
void* ReferenceModuleNamed(const char16_t* name);

// Clock and identities. A system time stamp is UTC in 100 ns units since
// 1601, read cheaply; LocalTimeOf turns one into the local time.
uint64_t ReadSystemTimeStamp();
SYSTEMTIME LocalTimeOf(uint64_t systemTimeStamp);
SYSTEMTIME ReadLocalTime();
uint32_t CurrentProcessId();
uint32_t CurrentThreadId();

// Full path of the process's executable into `buffer`; the number of units
// written, 0 on failure.
uint32_t ReadExecutablePath(char16_t* buffer, uint32_t capacity);

// Files. Both opens ask for write access and let others only read; a new
// file may also be read back and discarded.
PlatformFile OpenOrCreateForAppend(const char16_t* path, bool& existed);
PlatformFile CreateNewFile(const char16_t* path);
bool IsOpenFile(PlatformFile file);
// Moves to the file's end; `end` is where that is (its size). False when
// the platform would not move there.
bool MoveToEnd(PlatformFile file, uint64_t& end);
// True when every byte was written.
bool WriteBytes(PlatformFile file, const void* bytes, uint32_t count);
// Cuts the file to its first `size` bytes (on a full disk too: it needs no
// room); false when the platform refused.
bool CutFileTo(PlatformFile file, uint64_t size);
// The file's size as its file system has it; false when it would not tell.
bool ReadFileSize(PlatformFile file, uint64_t& size);
// Reads `count` bytes at `offset` of a file opened with read access, and
// leaves the file's position after them; true when all of them were read.
bool ReadBytesAt(PlatformFile file, uint64_t offset, void* bytes, uint32_t count);
void CloseFile(PlatformFile file);
// Marks a file made by CreateNewFile to be deleted when it is closed (or
// when the process ends with it open), and takes the mark back.
void DiscardOnClose(PlatformFile file);
void KeepOnClose(PlatformFile file);

// A handle of this process that is the recorder's own (a duplicate of the
// pseudo handle, so that its value is no other caller's), with a dbghelp
// symbol session opened on it that loads no module (own_symbol_session.cpp);
// null when the platform refuses either. Closing ends the session and then
// the handle. Like every dbghelp call, neither may run beside another call
// of dbghelp.
using PlatformProcess = HANDLE;
PlatformProcess OpenOwnSymbolSession();
void CloseOwnSymbolSession(PlatformProcess process);

// Writes a minidump of this process into `file` through `process` (a handle
// of this process; null: the pseudo handle), with the exception in
// `pointers` as that of thread `threadId` (not necessarily the caller),
// without the stack of thread `leftOutThreadId` (none when 0), which is
// still listed, and with the user stream `extra` (none when null). True when
// the dump call reports success.
bool WriteMiniDump(PlatformFile file, PlatformProcess process, uint32_t dumpType, uint32_t threadId,
                   EXCEPTION_POINTERS* pointers, uint32_t leftOutThreadId,
                   const MINIDUMP_USER_STREAM* extra);

// The process heap, used only by the setters and at attach, never on the
// crash path.
void* AllocateMemory(size_t bytes);
void ReleaseMemory(void* memory);

// Converts an 8-bit string of the ANSI code page (`length` bytes, no NUL
// needed) to UTF-16; the number of units written, 0 when it does not fit or
// cannot be converted.
uint32_t ConvertAnsiToUtf16(const char* text, uint32_t length, char16_t* buffer, uint32_t capacity);

// The most bytes that one UTF-16 unit takes in the ANSI code page: 1 in the
// single-byte pages, 2 in the double-byte ones, 3 in UTF-8.
uint32_t AnsiBytesPerUnit();
