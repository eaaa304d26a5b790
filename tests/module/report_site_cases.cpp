// Many caught faults at two sites, then a crash at the first, under the
// dump policy, record format and limits given; and a crowd of threads that
// catch faults at the crash's site at once before it: the driver holds the
// log and the dumps against what the settings promise.
#include <cwchar>

#include "reports_host.h"

namespace {

constexpr int kCaughtPerSite = 5;

DWORD Number(const wchar_t* text) { return static_cast<DWORD>(std::wcstoul(text, nullptr, 10)); }

constexpr int kCrowdThreads = 32;
constexpr int kCaughtPerCrowdThread = 1000;

volatile LONG CrowdGo = 0;

DWORD WINAPI CatchInCrowd(void*) {
  AwaitFlag(CrowdGo);
  for (int i = 0; i < kCaughtPerCrowdThread; ++i) Fault(FaultKind::kHostWrite);
  return 0;
}

}  // namespace

int RunSites(int argc, wchar_t** argv) {
  if (argc != 8) {
    Fail("usage: sites <policy> <format> <per process> <per site>");
    return 2;
  }
  // The host's own filter comes first, as an application's usually does.
  SetUnhandledExceptionFilter(HostFilter);
  if (g_recorder.SetDumpPolicy(Number(argv[4])) != 1) Fail("SetDumpPolicy refused its value");
  if (g_recorder.SetRecordFormat(Number(argv[5])) != 1) Fail("SetRecordFormat refused its value");
  if (g_recorder.SetDumpLimits(Number(argv[6]), Number(argv[7])) != 1) {
    Fail("SetDumpLimits refused its values");
  }
  if (g_recorder.RegisterExceptionHandler() != 1) Fail("RegisterExceptionHandler");
  // Whether arming replaced the host's filter: only settings that need it.
  Note("armed", {{"filter", CurrentFilter() == HostFilter ? "host" : "other"}});

  for (int i = 0; i < kCaughtPerSite; ++i) {
    for (FaultKind site : {FaultKind::kHostWrite, FaultKind::kHostRead}) {
      Fault(site);
      NoteRaise(FaultName(site), "caught", LastSeen());
    }
  }
  NoteCrash();
  Fault(FaultKind::kHostWrite, true);
  return 1;
}

int RunCrowd(int argc, wchar_t** argv) {
  if (argc != 5) {
    Fail("usage: crowd <report thread>");
    return 2;
  }
  SetUnhandledExceptionFilter(HostFilter);
  if (g_recorder.SetDumpPolicy(1) != 1) Fail("SetDumpPolicy(1)");
  if (g_recorder.SetRecordFormat(1) != 1) Fail("SetRecordFormat(1)");
  if (g_recorder.SetDumpLimits(1, 1) != 1) Fail("SetDumpLimits(1, 1)");
  if (g_recorder.SetReportThread(Number(argv[4])) != 1) Fail("SetReportThread");
  if (g_recorder.RegisterExceptionHandler() != 1) Fail("RegisterExceptionHandler");
  HANDLE threads[kCrowdThreads];
  for (HANDLE& thread : threads) thread = Start(CatchInCrowd, nullptr);
  const ULONGLONG started = GetTickCount64();
  InterlockedExchange(&CrowdGo, 1);
  for (HANDLE thread : threads) Join(thread, "a thread of the crowd");
  Note("crowd", {{"caught", Dec(kCrowdThreads * kCaughtPerCrowdThread)},
                 {"ms", Dec(static_cast<int64_t>(GetTickCount64() - started))}});
  if (g_failures != 0) return 1;
  NoteCrash();
  Fault(FaultKind::kHostWrite, true);
  return 1;
}
