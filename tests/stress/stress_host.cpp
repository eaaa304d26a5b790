// The stress host: loads the module from the path it is given and runs one
// scenario, named by its first argument. It prints figures and the ids the
// driver needs; the driver reads the logs and dumps it leaves behind.
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "scenarios.h"
#include "stress_support.h"

int wmain(int argc, wchar_t** argv) {
  // No error boxes: a crash must end the process, not wait for a click.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  // Unbuffered, so that a host that hangs has still said how far it got.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc >= 4) StartWatchdog(argv[3]);
  struct Scenario {
    const wchar_t* Name;
    int (*Run)(int, wchar_t**);
  };
  const Scenario scenarios[] = {
      {L"crowd", RunConcurrentCrashes},    {L"share", RunSharedLog},
      {L"inflight", RunFaultDuringReport}, {L"setterfault", RunFaultInSetter},
      {L"cycles", RunLoadCycles},
  };
  int result = 2;
  if (argc >= 3) {
    for (const Scenario& s : scenarios) {
      if (std::wcscmp(argv[1], s.Name) == 0) result = s.Run(argc, argv);
    }
  }
  if (result == 2) std::printf("usage: stress_host <scenario> <module path> <work dir> ...\n");
  std::fflush(stdout);
  return result;
}
