// What a region that VirtualQuery or VirtualQueryEx described holds, for
// the module lookups of the recorder and of the handler alike.
#pragma once

#include <windows.h>

inline bool IsCommittedImage(const MEMORY_BASIC_INFORMATION& info) {
  return info.State == MEM_COMMIT && info.Type == MEM_IMAGE;
}

inline bool IsReadable(DWORD protection) {
  const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                         PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  return (protection & readable) != 0 && (protection & (PAGE_GUARD | PAGE_NOACCESS)) == 0;
}
