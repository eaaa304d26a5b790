#include "common/handle_probe.h"

#include <cstdint>

namespace {

constexpr uintptr_t kHandleValueBound = 0x1000;

}  // namespace

bool ProbeOpenHandles(DWORD* open) {
  // Handle values are multiples of four, and new handles take the lowest
  // free ones: a small process stays far below the bound, which keeps this
  // quick (each probe is a call to the Wine server).
  const HANDLE fresh = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const bool low = reinterpret_cast<uintptr_t>(fresh) < kHandleValueBound / 4;
  CloseHandle(fresh);
  if (!low) return false;
  DWORD count = 0;
  for (uintptr_t value = 4; value < kHandleValueBound; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
  }
  *open = count;
  return true;
}
