/*
 * Measures the calling process by walking two system enumerations, one of threads and one of
 * address regions.
 */
#include "common/process_counts.h"

#include <tlhelp32.h>

DWORD CountProcessThreads() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  THREADENTRY32 entry{};
  // Thread32First fails unless dwSize is set beforehand.
  entry.dwSize = sizeof entry;
  DWORD count = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    // The thread snapshot covers the whole system whatever process id is passed, so the owner is
    // compared here.
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

SIZE_T PrivateAddressSpace() {
  SIZE_T total = 0;
  MEMORY_BASIC_INFORMATION region{};
  for (auto* at = static_cast<char*>(nullptr);
       VirtualQuery(at, &region, sizeof region) == sizeof region;
       at = static_cast<char*>(region.BaseAddress) + region.RegionSize) {
    // A free region's Type is undefined, so State is tested first.
    if (region.State != MEM_FREE && region.Type == MEM_PRIVATE) total += region.RegionSize;
    // The last region ends at the top of the address space.
    if (static_cast<char*>(region.BaseAddress) + region.RegionSize < at) break;
  }
  return total;
}
