// The Windows calls of the handler process: its command line and end, what
// its host handed it, the host's memory read from outside, and the dump of
// the host. The files it writes go through win32_platform.h's calls.
#pragma once

#include <windows.h>
// dbghelp.h needs windows.h first.
#include <dbghelp.h>

#include <cstddef>
#include <cstdint>

// The handler's own command line, as the system keeps it.
const char16_t* OwnCommandLine();
[[noreturn]] void EndOwnProcess(uint32_t code);

// A handle value from the command line, as a handle; null when this process
// holds no handle of that value.
HANDLE InheritedHandle(uint64_t value);
// Maps `bytes` of the section `section`, read-write; null when it cannot (a
// handle of another kind, a section smaller than that).
void* MapHandedSection(HANDLE section, size_t bytes);
uint32_t ProcessIdOfHandle(HANDLE process);

enum class HandlerWake : uint8_t { Work, HostEnded, Failed };
// Waits, for ever, for the work event or the host's end.
HandlerWake WaitForWorkOrHostEnd(HANDLE work, HANDLE host);
void SignalEvent(HANDLE event);

// Copies `bytes` from `address` of the host; false unless every byte was read.
bool ReadHostMemory(HANDLE host, uint64_t address, void* into, size_t bytes);
// What VirtualQueryEx says of the host's region at `address`.
bool QueryHostMemory(HANDLE host, uint64_t address, MEMORY_BASIC_INFORMATION& info);
// The path of the file mapped at `address` of the host, as the kernel names
// it (ReadMappedFileNameOf, whatever its length: K32GetMappedFileNameW fails
// under Wine past MAX_PATH): the units written, or 0. `buffer` is aligned as
// a pointer is.
uint32_t ReadHostMappedFileName(HANDLE host, uint64_t address, char16_t* buffer, uint32_t capacity);
// True when `threadId` is a thread of process `processId` that still runs.
bool IsThreadOfProcess(uint32_t threadId, uint32_t processId);

// Loads a module of the system folders by name into the handler, for good;
// a missing one is passed over.
void PreloadSystemModule(const char16_t* name);

// A dbghelp session on the host's handle, with no module loaded: the dumps
// written on that handle then cost what they cost in a process with one.
bool OpenHostSymbolSession(HANDLE host);

// Writes a minidump of the host (`processId`) into `file`, the exception in
// `pointers` (this process's own copy of it) being that of thread
// `threadId` of the host, with `stream` as a user stream when not null.
// True when the dump call reports success.
bool WriteHostMiniDump(HANDLE host, uint32_t processId, HANDLE file, uint32_t dumpType,
                       uint32_t threadId, EXCEPTION_POINTERS* pointers,
                       const MINIDUMP_USER_STREAM* stream);
