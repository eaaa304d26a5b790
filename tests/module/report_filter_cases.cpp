// The recorder's unhandled-exception filter as a host meets it: installed
// only when a setting needs it, the host's own filter (installed before
// arming) still called, once, after it, with the same exception; put back
// on disarming; a filter installed after arming left alone; the recorder's
// put back over a library's filter that calls it, with every filter of the
// chain still called once; and a circle of filters that leads back to the
// recorder's ended there.
#include <cwchar>

#include "reports_host.h"

namespace {

void Expect(bool condition, const char* what) {
  if (!condition) Fail("%s", what);
}

// Installed after arming: calls the filter it replaced, as a well-behaved
// library's filter does, notes what that returned, and ends the process.
LPTOP_LEVEL_EXCEPTION_FILTER LaterReplaced = nullptr;
volatile LONG LaterCalls = 0;

LONG WINAPI LaterFilter(EXCEPTION_POINTERS* pointers) {
  const LONG calls = InterlockedIncrement(&LaterCalls);
  const LONG previous = LaterReplaced != nullptr ? LaterReplaced(pointers) : -1;
  Note("later", {{"calls", Dec(calls)},
                 {"previous-returned", Dec(previous)},
                 {"host-filter-calls", Dec(HostFilterCalls())}});
  ExitProcess(kReachedHostFilter);
}

// A library's filter, installed over the recorder's: notes its call, calls
// the filter it replaced, and returns what that returned.
constexpr int kLibraries = 2;
LPTOP_LEVEL_EXCEPTION_FILTER LibraryReplaced[kLibraries];

template <int kWhich>
LONG WINAPI LibraryFilter(EXCEPTION_POINTERS* pointers) {
  Note("library", {{"which", Dec(kWhich)}, {"host-filter-calls", Dec(HostFilterCalls())}});
  const LPTOP_LEVEL_EXCEPTION_FILTER replaced = LibraryReplaced[kWhich];
  return replaced != nullptr ? replaced(pointers) : EXCEPTION_CONTINUE_SEARCH;
}

template <int kWhich>
void InstallLibraryFilter() {
  LibraryReplaced[kWhich] = SetUnhandledExceptionFilter(LibraryFilter<kWhich>);
}

// Takes the recorder's filter away and puts it back while armed.
void SetPolicyRoundTrip() {
  Expect(g_recorder.SetDumpPolicy(0) == 1, "SetDumpPolicy(0)");
  Expect(g_recorder.SetDumpPolicy(1) == 1, "SetDumpPolicy(1)");
}

void DisarmRoundTrip() {
  Expect(g_recorder.UnregisterExceptionHandler() == 1, "UnregisterExceptionHandler");
  Expect(g_recorder.RegisterExceptionHandler() == 1, "RegisterExceptionHandler again");
}

// Installed before arming, it calls what it is told to: the recorder's
// filter, which then lies below it and above it at once.
LPTOP_LEVEL_EXCEPTION_FILTER CircleTarget = nullptr;

LONG WINAPI CircleFilter(EXCEPTION_POINTERS* pointers) {
  const LONG returned = CircleTarget != nullptr ? CircleTarget(pointers) : -2;
  Note("circle", {{"returned", Dec(returned)}});
  ExitProcess(kReachedHostFilter);
}

}  // namespace

int RunCovered(int argc, wchar_t** argv) {
  if (argc != 5) {
    Fail("usage: covered <how>");
    return 2;
  }
  const std::wstring how = argv[4];
  if (how == L"no-slot") {
    // Every thread-local slot that lives in a thread's environment block
    // taken before arming, as a host with many libraries may have done.
    for (DWORD index = 0; index < TLS_MINIMUM_AVAILABLE && index != TLS_OUT_OF_INDEXES;) {
      index = TlsAlloc();
    }
  }
  SetUnhandledExceptionFilter(how == L"circle" ? CircleFilter : HostFilter);
  Expect(g_recorder.SetDumpPolicy(1) == 1, "SetDumpPolicy(1)");
  Expect(g_recorder.RegisterExceptionHandler() == 1, "RegisterExceptionHandler");
  const LPTOP_LEVEL_EXCEPTION_FILTER recorders = CurrentFilter();
  if (how == L"circle") {
    CircleTarget = recorders;
  } else {
    InstallLibraryFilter<0>();
    Expect(LibraryReplaced[0] == recorders, "the library's filter replaced the recorder's");
  }
  if (how == L"policy" || how == L"no-slot") {
    SetPolicyRoundTrip();
  } else if (how == L"disarm") {
    DisarmRoundTrip();
  } else if (how == L"twice") {
    SetPolicyRoundTrip();
    SetPolicyRoundTrip();
  } else if (how == L"again") {
    // A second library over the recorder's once it is back on top.
    SetPolicyRoundTrip();
    InstallLibraryFilter<1>();
    SetPolicyRoundTrip();
  } else if (how != L"none" && how != L"circle") {
    Fail("no round trip %ls", how.c_str());
    return 2;
  }
  const bool roundTrip = how != L"none" && how != L"circle";
  Expect(CurrentFilter() == (roundTrip || how == L"circle" ? recorders : LibraryFilter<0>),
         "the filter on top after the round trip");
  if (g_failures != 0) return 1;
  NoteCrash();
  Fault(FaultKind::kHostWrite, true);
  return 1;
}

int RunChain(int, wchar_t**) {
  SetUnhandledExceptionFilter(HostFilter);
  Expect(CurrentFilter() == HostFilter, "the host's filter is in place");

  // The defaults change no process state: arming installs no filter.
  Expect(g_recorder.RegisterExceptionHandler() == 1, "RegisterExceptionHandler");
  Expect(CurrentFilter() == HostFilter, "armed with the defaults, the host's filter stays");
  // A setting that needs the filter installs it while armed, and the
  // default again removes it, putting the host's back.
  Expect(g_recorder.SetRecordFormat(1) == 1, "SetRecordFormat(1)");
  const LPTOP_LEVEL_EXCEPTION_FILTER recorders = CurrentFilter();
  Expect(recorders != HostFilter, "format 1 while armed installs the recorder's filter");
  Expect(g_recorder.SetRecordFormat(0) == 1, "SetRecordFormat(0)");
  Expect(CurrentFilter() == HostFilter, "format 0 again puts the host's filter back");
  Expect(g_recorder.UnregisterExceptionHandler() == 1, "UnregisterExceptionHandler");

  // Set while disarmed: installed by arming, removed by disarming.
  Expect(g_recorder.SetDumpPolicy(1) == 1, "SetDumpPolicy(1)");
  Expect(CurrentFilter() == HostFilter, "a setting while disarmed installs nothing");
  Expect(g_recorder.RegisterExceptionHandler() == 1, "RegisterExceptionHandler with policy 1");
  Expect(CurrentFilter() == recorders, "arming with policy 1 installs the recorder's filter");
  Expect(g_recorder.UnregisterExceptionHandler() == 1, "UnregisterExceptionHandler with policy 1");
  Expect(CurrentFilter() == HostFilter, "disarming puts the host's filter back");

  // A filter installed after arming is left alone by disarming.
  Expect(g_recorder.RegisterExceptionHandler() == 1, "RegisterExceptionHandler again");
  LaterReplaced = SetUnhandledExceptionFilter(LaterFilter);
  Expect(LaterReplaced == recorders, "the later filter replaced the recorder's");
  Expect(g_recorder.UnregisterExceptionHandler() == 1,
         "UnregisterExceptionHandler under the later filter");
  Expect(CurrentFilter() == LaterFilter, "disarming leaves the later filter in place");

  // The recorder's filter stays callable: disarmed, it writes nothing and
  // calls the filter it replaced, passing its result on.
  EXCEPTION_RECORD record{};
  record.ExceptionCode = 0xE0F000C1;
  CONTEXT context{};
  EXCEPTION_POINTERS pointers{&record, &context};
  const LONGLONG logBefore = LogSize();
  SetHostFilterProbeMode(true);
  Expect(LaterReplaced(&pointers) == kProbeResult,
         "the recorder's filter, disarmed, passes on what the host's returned");
  SetHostFilterProbeMode(false);
  Expect(HostFilterCalls() == 1, "the host's filter was called once through it");
  Expect(LogSize() == logBefore, "the disarmed filter wrote nothing");

  // The host takes its later filter away; armed again, the recorder's
  // filter runs first at the crash, then the host's, which sees the same
  // exception and the crash's dump already written.
  SetUnhandledExceptionFilter(HostFilter);
  Expect(g_recorder.RegisterExceptionHandler() == 1, "RegisterExceptionHandler for the crash");
  Expect(CurrentFilter() == recorders, "the recorder's filter is in place for the crash");
  if (g_failures != 0) return 1;
  NoteCrash();
  Fault(FaultKind::kHostWrite, true);
  return 1;
}

int RunCycle(int, wchar_t**) {
  SetUnhandledExceptionFilter(HostFilter);
  Expect(g_recorder.SetDumpPolicy(1) == 1, "SetDumpPolicy(1)");
  Expect(g_recorder.RegisterExceptionHandler() == 1, "RegisterExceptionHandler");
  // A library's filter over the recorder's, kept over disarming; armed
  // again, the recorder's filter replaces the library's, which calls the
  // recorder's: that second call goes on to the host's filter, which ends
  // the process from inside the library's.
  LaterReplaced = SetUnhandledExceptionFilter(LaterFilter);
  Expect(g_recorder.UnregisterExceptionHandler() == 1, "UnregisterExceptionHandler");
  Expect(CurrentFilter() == LaterFilter, "disarming leaves the later filter in place");
  Expect(g_recorder.RegisterExceptionHandler() == 1, "RegisterExceptionHandler again");
  Expect(CurrentFilter() == LaterReplaced, "the recorder's filter is back on top");
  if (g_failures != 0) return 1;
  NoteCrash();
  Fault(FaultKind::kHostWrite, true);
  return 1;
}
