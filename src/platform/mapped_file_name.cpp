// The name of the file mapped at an address, asked of the kernel: linked by
// the module (for its own process) and by the handler (for its host's).
#include "platform/win32_platform.h"
// psapi.h needs windows.h first.
#include <psapi.h>

namespace {

// ntdll's NtQueryVirtualMemory, whose MemoryMappedFilenameInformation answers
// into the caller's buffer, whatever the name's length, of any process the
// caller holds a handle to with PROCESS_QUERY_INFORMATION.
using QueryVirtualMemoryCall = LONG(NTAPI*)(HANDLE process, PVOID address, ULONG informationClass,
                                            PVOID information, SIZE_T length, PSIZE_T returned);
QueryVirtualMemoryCall QueryVirtualMemory = nullptr;
constexpr ULONG kMemoryMappedFilenameInformation = 2;

// The answer's head: a UNICODE_STRING (winternl.h), whose characters follow
// in the caller's own buffer.
struct MappedName {
  USHORT Length;  // bytes
  USHORT MaximumLength;
  const char16_t* Characters;
};

}  // namespace

void FindMappedFileNameQuery() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const FARPROC found = ntdll != nullptr ? GetProcAddress(ntdll, "NtQueryVirtualMemory") : nullptr;
  QueryVirtualMemory = reinterpret_cast<QueryVirtualMemoryCall>(
      reinterpret_cast<void*>(found));  // NOLINT(bugprone-casting-through-void)
}

uint32_t ReadMappedFileNameOf(HANDLE process, const void* address, char16_t* buffer,
                              uint32_t capacity) {
  if (QueryVirtualMemory == nullptr) {
    const DWORD units = K32GetMappedFileNameW(process, const_cast<void*>(address),
                                              reinterpret_cast<LPWSTR>(buffer), capacity);
    // A name that did not fit comes back cut, its last component lost.
    return units < capacity ? units : 0;
  }
  SIZE_T returned = 0;
  if (capacity * sizeof(char16_t) < sizeof(MappedName) ||
      QueryVirtualMemory(process, const_cast<void*>(address), kMemoryMappedFilenameInformation,
                         buffer, capacity * sizeof(char16_t), &returned) < 0) {
    return 0;
  }
  // Whatever the answer says, only characters within the buffer are taken.
  const auto& answer = *reinterpret_cast<const MappedName*>(buffer);
  const char16_t* const characters = answer.Characters;
  const uint32_t units = answer.Length / sizeof(char16_t);
  if (characters < buffer || characters > buffer + capacity ||
      units > static_cast<uint32_t>(buffer + capacity - characters)) {
    return 0;
  }
  // Down to the buffer's start: the characters lie after the head, so each
  // unit is read before anything is written over it.
  for (uint32_t i = 0; i < units; ++i) buffer[i] = characters[i];
  return units;
}

uint32_t ReadMappedFileName(const void* address, char16_t* buffer, uint32_t capacity) {
  return ReadMappedFileNameOf(GetCurrentProcess(), address, buffer, capacity);
}
