// One of two processes that record into the same log at the same time. Each
// raises from one thread, so every exception of its own is a report: a
// record missing from the file was lost to the other process holding it.
#include <cstdio>
#include <cwchar>

#include "scenarios.h"
#include "stress_support.h"

namespace {

// Both processes signal their own event and wait for the other's, so that
// they start raising together.
void MeetPeer(const wchar_t* barrier, int tag) {
  wchar_t name[MAX_PATH];
  _snwprintf(name, MAX_PATH, L"Local\\%ls-%d", barrier, tag);
  HANDLE mine = CreateEventW(nullptr, TRUE, FALSE, name);
  _snwprintf(name, MAX_PATH, L"Local\\%ls-%d", barrier, 1 - tag);
  HANDLE peer = CreateEventW(nullptr, TRUE, FALSE, name);
  if (mine == nullptr || peer == nullptr) Fail("CreateEventW");
  SetEvent(mine);
  if (WaitForSingleObject(peer, kHangTimeoutMs) != WAIT_OBJECT_0) Fail("the peer never came");
  // The peer opened our event before it signalled its own, so it will see
  // ours set even once we let go of it.
  CloseHandle(peer);
  CloseHandle(mine);
}

}  // namespace

// share <module> <work dir> <tag 0|1> <raises> <barrier name>
int RunSharedLog(int argc, wchar_t** argv) {
  if (argc != 7) Fail("usage: share <module> <work> <tag> <raises> <barrier>");
  const wchar_t* work = argv[3];
  const int tag = _wtoi(argv[4]);
  const int raises = _wtoi(argv[5]);
  if ((tag != 0 && tag != 1) || raises < 1 || raises > 0xFFFF) Fail("bad tag or raise count");
  wchar_t shared[MAX_PATH], missing[MAX_PATH], probeLog[MAX_PATH], dumps[MAX_PATH], name[32];
  JoinPath(shared, work, L"shared.txt");
  // Dumps of the shared phase go nowhere, so reports are quick and the two
  // processes meet on the log as often as possible.
  JoinPath(missing, work, L"no-such-dir");
  _snwprintf(name, 32, L"probe-%d.txt", tag);
  JoinPath(probeLog, work, name);
  _snwprintf(name, 32, L"dumps-%d", tag);
  JoinPath(dumps, work, name);

  OpenSymbolSession();
  InstallHostHandler();
  Recorder m;
  if (!LoadRecorder(argv[2], m)) Fail("loading the module");
  m.SetLogFileW(probeLog);
  m.SetDumpDirectoryW(dumps);
  if (m.RegisterExceptionHandler() != 1) Fail("RegisterExceptionHandler");
  const DWORD probe = kProbeCodeBase | (static_cast<DWORD>(tag) << 8);
  RaiseHostException(probe);
  // The platform keeps a handle to the directory of named objects once the
  // first one is made; make one now so that it is part of the baseline.
  CloseHandle(CreateEventW(nullptr, TRUE, FALSE, L"Local\\orvanthel-stress-first-named-object"));
  const DWORD handles = CountOpenHandles();

  m.SetLogFileW(shared);
  m.SetDumpDirectoryW(missing);
  MeetPeer(argv[6], tag);
  const LONG resumedBefore = HostExceptionsResumed();
  for (int sequence = 0; sequence < raises; ++sequence) {
    RaiseHostException(WorkerCode(static_cast<uint32_t>(tag), static_cast<uint32_t>(sequence)));
  }
  const LONG resumed = HostExceptionsResumed() - resumedBefore;
  std::printf("figure raised=%d resumed_by_host=%ld\n", raises, resumed);
  if (resumed != raises) Fail("an exception did not reach the host's handler");

  if (!CheckLocksAndHandles(m, handles, probe + 1, probeLog, dumps)) return 1;
  std::printf("pid %lu\n", GetCurrentProcessId());
  return 0;
}
