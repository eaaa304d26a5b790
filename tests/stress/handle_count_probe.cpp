// A minimal host for one platform fact the stress tests depend on: Wine's
// GetProcessHandleCount reports 0 whatever the process holds, so the stress
// host counts handles by probing handle values instead. This program shows
// both, and fails only when the probing count misses handles coming and
// going.
#include <windows.h>

#include <cstdio>

#include "common/handle_probe.h"

namespace {

DWORD ProbedHandles() {
  DWORD open = 0;
  if (!ProbeOpenHandles(&open)) {
    std::printf("FAIL handle values too high to count by probing\n");
    ExitProcess(1);
  }
  return open;
}

DWORD ReportedHandles() {
  DWORD count = 0;
  if (!GetProcessHandleCount(GetCurrentProcess(), &count)) return 0xFFFFFFFF;
  return count;
}

}  // namespace

int main() {
  constexpr int kOpened = 10;
  const DWORD reportedBefore = ReportedHandles();
  const DWORD probedBefore = ProbedHandles();
  HANDLE events[kOpened];
  for (HANDLE& event : events) event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const DWORD reportedOpen = ReportedHandles();
  const DWORD probedOpen = ProbedHandles();
  for (HANDLE event : events) CloseHandle(event);
  const DWORD reportedAfter = ReportedHandles();
  const DWORD probedAfter = ProbedHandles();

  std::printf("GetProcessHandleCount: %lu, with %d more open %lu, closed again %lu\n",
              reportedBefore, kOpened, reportedOpen, reportedAfter);
  std::printf("probed handle values:  %lu, with %d more open %lu, closed again %lu\n", probedBefore,
              kOpened, probedOpen, probedAfter);
  if (reportedOpen != reportedBefore + kOpened) {
    std::printf("note: GetProcessHandleCount does not count handles on this platform\n");
  }
  const bool probingWorks = probedOpen == probedBefore + kOpened && probedAfter == probedBefore;
  std::printf("%s\n", probingWorks ? "probing counts handles" : "FAIL probing misses handles");
  return probingWorks ? 0 : 1;
}
