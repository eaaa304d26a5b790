// Load, configure, arm, record one exception, unload; many times over. The
// module must leave nothing behind: no handler, no handle, no thread, no
// memory. With the report thread asked for, each cycle turns it on before
// arming, so that each unload stops a thread of the module's own (which ends
// once the loader lock is free, a few ms after FreeLibrary returns).
#include <cstdio>
#include <cwchar>

#include "common/process_counts.h"
#include "scenarios.h"
#include "stress_support.h"

namespace {

struct Setters {
  const Recorder* Module;
  const wchar_t* Log;
  const wchar_t* Dumps;
};

DWORD WINAPI SetAgain(void* argument) {
  const Setters& s = *static_cast<Setters*>(argument);
  s.Module->SetLogFileW(s.Log);
  s.Module->SetDumpDirectoryW(s.Dumps);
  s.Module->SetMiniDumpType(0);
  return 0;
}

// The thread count once it is back at `expected`, or what it was after the
// bound.
DWORD ThreadsOnceAt(DWORD expected) {
  const ULONGLONG start = GetTickCount64();
  DWORD count = CountProcessThreads();
  while (count != expected && GetTickCount64() - start < 5000) {
    Sleep(1);
    count = CountProcessThreads();
  }
  return count;
}

LONGLONG FileSize(const wchar_t* path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return -1;
  return (static_cast<LONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace

// cycles <module> <work dir> <cycles> <dump every> <warm-up cycles> <PagefileUsage slack KiB>
//        <heap bound KiB> <heap bound KiB where HeapWalk shows groups of small blocks>
//        <address space bound KiB> <report thread 0|1>
int RunLoadCycles(int argc, wchar_t** argv) {
  if (argc != 12) {
    Fail("usage: cycles <module> <work> <cycles> <dump every> <warm-up> <KiB>x4 <report thread>");
  }
  const wchar_t* modulePath = argv[2];
  const int cycles = _wtoi(argv[4]);
  const int dumpEvery = _wtoi(argv[5]);
  const int warmUp = _wtoi(argv[6]);
  const SIZE_T bound = static_cast<SIZE_T>(_wtoi(argv[7])) * 1024;
  const bool heapExact = HeapWalkSeesSmallBlocks();
  const SIZE_T heapBound = static_cast<SIZE_T>(_wtoi(argv[heapExact ? 8 : 9])) * 1024;
  const SIZE_T spaceBound = static_cast<SIZE_T>(_wtoi(argv[10])) * 1024;
  const bool reportThread = std::wcscmp(argv[11], L"1") == 0;
  if (cycles < 1 || cycles > 0xFFFF || dumpEvery < 1 || warmUp < 1 || warmUp >= cycles) {
    Fail("bad cycle counts");
  }
  const wchar_t* slash = std::wcsrchr(modulePath, L'\\');
  const wchar_t* moduleName = slash != nullptr ? slash + 1 : modulePath;
  wchar_t log[MAX_PATH], dumps[MAX_PATH], missing[MAX_PATH];
  JoinPath(log, argv[3], L"cycles.txt");
  JoinPath(dumps, argv[3], L"dumps");
  // Most cycles point at a missing directory: no dump, a quick cycle.
  JoinPath(missing, argv[3], L"no-such-dir");

  // The module's own dependency stays loaded across the cycles, so that its
  // unloading does not drown the module's own figure.
  if (LoadLibraryW(L"dbghelp.dll") == nullptr) Fail("loading dbghelp.dll");
  OpenSymbolSession();
  InstallHostHandler();
  const DWORD handlesAtStart = CountOpenHandles();
  const DWORD threadsAtStart = CountProcessThreads();
  if (threadsAtStart == 0) Fail("CreateToolhelp32Snapshot");
  SIZE_T memoryWarm = 0;
  SIZE_T memoryMiddle = 0;
  const int middle = warmUp + (cycles - warmUp) / 2;
  SIZE_T heapWarm = 0;
  SIZE_T spaceWarm = 0;
  DWORD handlesWarm = 0;
  DWORD threadsWarm = 0;
  DWORD threadsArmedMost = 0;
  DWORD threadsArmedLeast = 0xFFFFFFFF;
  DWORD longestThreadEndMs = 0;

  for (int cycle = 0; cycle < cycles; ++cycle) {
    Recorder m;
    if (!LoadRecorder(modulePath, m)) Fail("loading the module");
    const bool realDump = cycle % dumpEvery == 0;
    m.SetLogFileW(log);
    m.SetDumpDirectoryW(realDump ? dumps : missing);
    m.SetMiniDumpType(0);
    if (reportThread && m.SetReportThread(1) != 1) Fail("SetReportThread(1)");
    if (m.RegisterExceptionHandler() != 1) Fail("RegisterExceptionHandler after a fresh load");
    // The report thread runs once armed (and only then); no other thread.
    const DWORD threadsArmed = CountProcessThreads();
    if (threadsArmed > threadsArmedMost) threadsArmedMost = threadsArmed;
    if (threadsArmed < threadsArmedLeast) threadsArmedLeast = threadsArmed;
    const LONG resumed = HostExceptionsResumed();
    RaiseHostException(kCycleCodeBase | static_cast<DWORD>(cycle));
    if (HostExceptionsResumed() != resumed + 1) Fail("the exception did not reach the host");
    if (realDump) {
      Setters again{&m, log, dumps};
      if (!RunOnThread(SetAgain, &again)) Fail("a setter after the report hung");
    }
    if (!FreeLibrary(m.Module)) Fail("FreeLibrary");
    if (GetModuleHandleW(moduleName) != nullptr) Fail("the module is still loaded");
    const ULONGLONG unloaded = GetTickCount64();
    if (ThreadsOnceAt(threadsAtStart) != threadsAtStart) Fail("a thread outlived the unload");
    const auto endMs = static_cast<DWORD>(GetTickCount64() - unloaded);
    if (endMs > longestThreadEndMs) longestThreadEndMs = endMs;
    if (cycle + 1 == warmUp) {
      memoryWarm = PagefileUsage();
      heapWarm = ProcessHeapBusyBytes();
      spaceWarm = PrivateAddressSpace();
      handlesWarm = CountOpenHandles();
      threadsWarm = CountProcessThreads();
    }
    if (cycle + 1 == middle) memoryMiddle = PagefileUsage();
    if ((cycle + 1) % 100 == 0) {
      std::printf("figure after_cycle=%d pagefile_usage=%lu heap_busy=%lu address_space=%llu\n",
                  cycle + 1, static_cast<unsigned long>(PagefileUsage()),
                  static_cast<unsigned long>(ProcessHeapBusyBytes()),
                  static_cast<unsigned long long>(PrivateAddressSpace()));
    }
  }
  const SIZE_T memoryEnd = PagefileUsage();
  const SIZE_T heapEnd = ProcessHeapBusyBytes();
  const SIZE_T spaceEnd = PrivateAddressSpace();
  const DWORD handlesEnd = CountOpenHandles();
  const DWORD threadsEnd = CountProcessThreads();

  // Unloaded: the next exception goes straight to the host, and nothing is
  // written.
  const LONGLONG logSize = FileSize(log);
  const LONG resumed = HostExceptionsResumed();
  RaiseHostException(kCycleCodeBase | 0xFFFF);
  const bool reachedHost = HostExceptionsResumed() == resumed + 1;
  const LONGLONG logSizeAfter = FileSize(log);

  // PagefileUsage settles over the first cycles as heap pages fill; a leak
  // grows it by the same amount every cycle. So the growth over the later
  // half of the cycles after the warm-up must stay under half that over the
  // earlier half, give or take a few pages (`bound`).
  const long long growth = static_cast<long long>(memoryEnd) - static_cast<long long>(memoryWarm);
  const long long earlier =
      static_cast<long long>(memoryMiddle) - static_cast<long long>(memoryWarm);
  const long long later = static_cast<long long>(memoryEnd) - static_cast<long long>(memoryMiddle);
  std::printf(
      "figure cycles=%d warm_up=%d pagefile_after_warm_up=%lu pagefile_after_all=%lu "
      "growth=%lld middle=%d growth_earlier=%lld growth_later=%lld slack=%lu\n",
      cycles, warmUp, static_cast<unsigned long>(memoryWarm), static_cast<unsigned long>(memoryEnd),
      growth, middle, earlier, later, static_cast<unsigned long>(bound));
  const long long heapGrowth = static_cast<long long>(heapEnd) - static_cast<long long>(heapWarm);
  std::printf(
      "figure heap_busy_after_warm_up=%lu heap_busy_after_all=%lu heap_growth=%lld "
      "heap_bound=%lu heap_walk_exact=%d\n",
      static_cast<unsigned long>(heapWarm), static_cast<unsigned long>(heapEnd), heapGrowth,
      static_cast<unsigned long>(heapBound), heapExact ? 1 : 0);
  const long long spaceGrowth =
      static_cast<long long>(spaceEnd) - static_cast<long long>(spaceWarm);
  std::printf(
      "figure address_space_after_warm_up=%llu address_space_after_all=%llu "
      "address_space_growth=%lld address_space_bound=%lu\n",
      static_cast<unsigned long long>(spaceWarm), static_cast<unsigned long long>(spaceEnd),
      spaceGrowth, static_cast<unsigned long>(spaceBound));
  std::printf("figure handles_at_start=%lu handles_after_warm_up=%lu handles_after_all=%lu\n",
              handlesAtStart, handlesWarm, handlesEnd);
  std::printf(
      "figure threads_at_start=%lu threads_after_warm_up=%lu threads_after_all=%lu "
      "threads_armed_least=%lu threads_armed_most=%lu longest_thread_end_ms=%lu\n",
      threadsAtStart, threadsWarm, threadsEnd, threadsArmedLeast, threadsArmedMost,
      longestThreadEndMs);
  std::printf("figure log_bytes=%lld log_bytes_after_last_unload=%lld\n", logSize, logSizeAfter);
  if (!reachedHost) Fail("after the last unload the exception did not reach the host");
  if (logSizeAfter != logSize) Fail("a record was written after the last unload");
  if (later > (earlier > 0 ? earlier / 2 : 0) + static_cast<long long>(bound)) {
    Fail("memory kept growing across the cycles");
  }
  if (heapGrowth > static_cast<long long>(heapBound))
    Fail("the process heap grew across the cycles");
  if (spaceGrowth > static_cast<long long>(spaceBound)) {
    Fail("the reserved address space grew across the cycles");
  }
  const DWORD threadsArmed = threadsAtStart + (reportThread ? 1 : 0);
  if (threadsArmedLeast != threadsArmed || threadsArmedMost != threadsArmed) {
    Fail(reportThread ? "armed, the report thread was not the one thread more"
                      : "armed, the thread count changed");
  }
  if (threadsEnd != threadsAtStart || threadsWarm != threadsAtStart) {
    Fail("the thread count changed across the cycles");
  }
  if (handlesEnd != handlesWarm || handlesEnd != handlesAtStart) {
    Fail("the handle count changed across the cycles");
  }
  std::printf("pid %lu\n", GetCurrentProcessId());
  return 0;
}
