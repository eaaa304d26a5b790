// Many caught faults at two sites, then a crash at the first, under the
// dump policy, record format and limits given: the driver holds the log and
// the dumps against what the settings promise.
#include <cwchar>

#include "reports_host.h"

namespace {

constexpr int kCaughtPerSite = 5;

DWORD Number(const wchar_t* text) { return static_cast<DWORD>(std::wcstoul(text, nullptr, 10)); }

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
