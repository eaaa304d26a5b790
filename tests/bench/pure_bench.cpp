// The pure parts against their yardsticks: the ignore filter against a loop
// that does one comparison per code (and against other forms of the same
// list), the crash record of each architecture and the dump name against the
// C runtime's snprintf and swprintf of the same formats and arguments.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <iterator>
#include <random>
#include <vector>

#include "common/ignore_list_cases.h"
#include "crash/pure/crash_record_x64.h"
#include "crash/pure/crash_record_x86.h"
#include "crash/pure/dump_file_name.h"
#include "crash/pure/ignore_filter.h"

namespace {

// --- The filter ---------------------------------------------------------------

constexpr uint32_t kThrowCode = 0xE06D7363;

// Taken from the shared table, 26 codes at present, so that the modulo in MakeMix and the size of
// the sorted array follow the table when it changes.
constexpr size_t kSingleCount = std::size(kIgnoredSingleCodes);

// Half ignored, half recorded, in an order the branch predictor cannot learn:
// every single code, both ranges, their neighbours and common faults.
std::vector<uint32_t> MakeMix() {
  // The recorded quarter comes from the same case table as the tests, so it holds the near misses
  // at each edge, such as 0x4FF and 0x1000.
  std::vector<uint32_t> recorded;
  for (const IgnoreListCase& c : kIgnoreListCases) {
    if (!c.Ignored) recorded.push_back(c.Code);
  }
  // A fixed seed makes the generator repeat its draws from run to run, which keeps timings of
  // separate runs comparable.
  std::mt19937 random(20240101);
  std::vector<uint32_t> codes;
  for (int i = 0; i < 4096; ++i) {
    const uint32_t pick = random();
    // Cases 0 and 1 give ignored codes and cases 2 and 3 recorded ones, 1024 of each case.
    switch (i % 4) {
      case 0:
        codes.push_back(kIgnoredSingleCodes[pick % kSingleCount]);
        break;
      case 1:
        // Both remainders stay inside their range: 0x500 + 0xAFF is 0xFFF, and 0x40010001 + 9 is
        // 0x4001000A.
        codes.push_back(pick % 2 ? 0x500 + pick % 0xB00 : 0x40010001 + pick % 10);
        break;
      case 2:
        codes.push_back(recorded[pick % recorded.size()]);
        break;
      default:
        // The list covers 2816 + 10 + 26 codes out of 2^32, so a free draw is almost surely a
        // recorded one.
        codes.push_back(random());
        break;
    }
  }
  // Without the shuffle the answers would repeat with a period of four, which a branch predictor
  // learns at once.
  std::shuffle(codes.begin(), codes.end(), random);
  return codes;
}

// Built on the first call and kept, so the benchmarks that use it time the same sequence. The call
// is an argument of RunFilter, so the building falls outside the timed loop.
const std::vector<uint32_t>& Mix() {
  static const std::vector<uint32_t> mix = MakeMix();
  return mix;
}

const std::vector<uint32_t>& ThrowsOnly() {
  // The parentheses matter: they ask for 4096 copies of the code, where braces would make a list
  // of two elements.
  static const std::vector<uint32_t> codes(4096, kThrowCode);
  return codes;
}

// The yardstick: one comparison per code, called the way the handler calls
// the filter (out of line).
__attribute__((noinline)) bool OneComparison(uint32_t code) { return code == kThrowCode; }

// Other forms of the same list, to see whether one beats the module's.
bool InRanges(uint32_t code) {
  // One unsigned comparison per range: a code below the start wraps to a huge number and fails
  // too. 0x4FF - 0x500 is 0xFFFFFFFF, above the limit 0xAFF; 0x1000 - 0x500 is 0xB00, just above
  // it.
  return code - 0x500u <= 0xFFFu - 0x500u || code - 0x40010001u <= 0x4001000Au - 0x40010001u;
}

// Sorts a copy at compile time, so the search in SortedTable does not depend on the order in which
// the shared table is written.
constexpr std::array<uint32_t, kSingleCount> SortedCodes() {
  std::array<uint32_t, kSingleCount> codes{};
  std::copy(std::begin(kIgnoredSingleCodes), std::end(kIgnoredSingleCodes), codes.begin());
  std::sort(codes.begin(), codes.end());
  return codes;
}
constexpr std::array<uint32_t, kSingleCount> kSortedCodes = SortedCodes();

// After the ranges, finds the last entry that is not above the code and compares once. For
// 0xC0000005 that entry is 0x80000004, so the answer is false. A code below the first entry leaves
// base at the start and fails the same comparison.
__attribute__((noinline)) bool SortedTable(uint32_t code) {
  if (InRanges(code)) return true;
  // Branch-free binary search over the single codes.
  const uint32_t* base = kSortedCodes.data();
  size_t count = kSortedCodes.size();
  // The count goes 26, 13, 7, 4, 2, 1 whatever the code is, so each search takes five steps.
  while (count > 1) {
    const size_t half = count / 2;
    base = base[half] <= code ? base + half : base;
    // Takes off the smaller half when the count is odd. If base stayed, one entry too many may
    // remain, but it is above the code and later steps pass over it.
    count -= half;
  }
  return *base == code;
}

// The plain chain: every code compared, nothing skipped.
__attribute__((noinline)) bool EveryComparison(uint32_t code) {
  bool hit = InRanges(code);
  // No early exit: the loop goes through the whole table even after a hit, so the work is the same
  // for each code.
  for (uint32_t single : kIgnoredSingleCodes) hit |= single == code;
  return hit;
}

// The search tree that a compiler makes of a switch over the single codes.
__attribute__((noinline)) bool Switch(uint32_t code) {
  if (InRanges(code)) return true;
  // These labels repeat kIgnoredSingleCodes by hand and must change with it. RunFilter compares
  // the answers with the module's before timing, for the codes in the list it is given.
  switch (code) {
    case 0x00000005:
    case 0x00000006:
    case 0x02345678:
    case 0x20474343:
    case 0x21474343:
    case 0x22474343:
    case 0x406D1388:
    case 0x80000003:
    case 0x80000004:
    case 0xC0000094:
    case 0xC00000FD:
    case 0xC000013A:
    case 0xC0434352:
    case 0xC0434F4D:
    case 0xC0434F4E:
    case 0xC0455858:
    case 0xC0524F54:
    case 0xC053534F:
    case 0xC06D7363:
    case 0xE0434352:
    case 0xE0434F4D:
    case 0xE0434F4E:
    case 0xE0455858:
    case 0xE0524F54:
    case 0xE053534F:
    case 0xE06D7363:
      return true;
    default:
      return false;
  }
}

// The filter is a template argument, so each instance calls a function known at compile time and
// not one through a pointer read at run time.
template <bool (*Filter)(uint32_t)>
void RunFilter(benchmark::State& state, const std::vector<uint32_t>& codes) {
  // The check runs before the timed loop and costs the measurement nothing. OneComparison is
  // exempt because it answers another question: it returns false for 0x00000005, which the list
  // ignores.
  if (Filter != OneComparison) {
    for (uint32_t code : codes) {
      if (Filter(code) != IsIgnoredExceptionCode(code)) {
        state.SkipWithError("this form disagrees with the module's filter");
        return;
      }
    }
  }
  for (auto _ : state) {
    unsigned hits = 0;
    for (uint32_t code : codes) hits += Filter(code) ? 1 : 0;
    // Makes the sum count as used; otherwise the compiler could drop the calls whose results go
    // nowhere.
    benchmark::DoNotOptimize(hits);
  }
  // One iteration is a pass over the whole list, so the rate is reported per code: 10 iterations
  // over 4096 codes count as 40960 items.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * codes.size()));
  state.counters["codes"] = static_cast<double>(codes.size());
}

void BM_Filter_Mix(benchmark::State& s) { RunFilter<IsIgnoredExceptionCode>(s, Mix()); }
void BM_Baseline_Mix(benchmark::State& s) { RunFilter<OneComparison>(s, Mix()); }
void BM_SortedTable_Mix(benchmark::State& s) { RunFilter<SortedTable>(s, Mix()); }
void BM_EveryComparison_Mix(benchmark::State& s) { RunFilter<EveryComparison>(s, Mix()); }
void BM_Switch_Mix(benchmark::State& s) { RunFilter<Switch>(s, Mix()); }
// With one code throughout, the branches go the same way each time, so the Throws runs show the
// cost of the path to 0xE06D7363 without the mispredictions of the mix.
void BM_Switch_Throws(benchmark::State& s) { RunFilter<Switch>(s, ThrowsOnly()); }
void BM_Filter_Throws(benchmark::State& s) { RunFilter<IsIgnoredExceptionCode>(s, ThrowsOnly()); }
void BM_Baseline_Throws(benchmark::State& s) { RunFilter<OneComparison>(s, ThrowsOnly()); }

BENCHMARK(BM_Filter_Mix);
BENCHMARK(BM_Baseline_Mix);
BENCHMARK(BM_SortedTable_Mix);
BENCHMARK(BM_EveryComparison_Mix);
BENCHMARK(BM_Switch_Mix);
BENCHMARK(BM_Filter_Throws);
BENCHMARK(BM_Switch_Throws);
BENCHMARK(BM_Baseline_Throws);

// --- The crash record ------------------------------------------------------------

const CrashTime kTime = {2024, 12, 0, 31, 23, 59, 58, 987};
const CrashException kException = {0xC0000005, 0x00401234};
// Eip equals the address in kException. The flags value 0xED7 has all eight bits that the record
// names set, and its I/O privilege level, bits 12 and 13, is 0.
const CrashRegistersX86 kRegisters = {
    0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555, 0x66666666, 0x00401234, 0x0019FF40,
    0x0019FF80, 0x00000ED7, 0x23,       0x2B,       0x2B,       0x2B,       0x53,       0x2B};
constexpr uint32_t kProcessId = 4242;
constexpr uint32_t kThreadId = 300;

// Returns one of the two pointers it was given, so the text must outlive the use; the callers pass
// string literals.
const char* Flag(uint32_t flags, uint32_t mask, const char* set, const char* clear) {
  return (flags & mask) != 0 ? set : clear;
}

void BM_Record_Ours(benchmark::State& state) {
  char buffer[kCrashRecordCapacity];
  for (auto _ : state) {
    FormatCrashRecord(buffer, kTime, kProcessId, kThreadId, kException, kRegisters);
    // The buffer is never read here. This and the memory clobber make the compiler treat it as
    // read, so that the formatting is not removed and is done anew in each iteration.
    benchmark::DoNotOptimize(buffer);
    benchmark::ClobberMemory();
  }
}

void BM_Record_Snprintf(benchmark::State& state) {
  char buffer[kCrashRecordCapacity];
  const CrashRegistersX86& r = kRegisters;
  for (auto _ : state) {
    const uint32_t f = r.EFlags;
    // The arguments are variadic, so their order and types must match the format exactly. The
    // thread id goes in twice, once signed and once unsigned, and the address is cut to 32 bits
    // for x86. The line ending is an argument of its own at the end, which the x64 call does not
    // have.
    std::snprintf(buffer, sizeof buffer, kCrashRecordFormatX86, kTime.Year, kTime.Month, kTime.Day,
                  kTime.Hour, kTime.Minute, kTime.Second, kTime.Milliseconds,
                  static_cast<int>(kProcessId), static_cast<int>(kThreadId), kThreadId,
                  static_cast<uint32_t>(kException.Address), kException.Code, r.Eax, r.Ebx, r.Ecx,
                  r.Edx, r.Esi, r.Edi, r.Eip, r.Esp, r.Ebp, static_cast<int>((f >> 12) & 3),
                  Flag(f, 0x800, "ov", "nv"), Flag(f, 0x400, "dn", "up"),
                  Flag(f, 0x200, "ei", "di"), Flag(f, 0x80, "ng", "pl"), Flag(f, 0x40, "zr", "nz"),
                  Flag(f, 0x10, "ac", "na"), Flag(f, 0x4, "pe", "po"), Flag(f, 0x1, "cy", "nc"),
                  r.SegCs, r.SegSs, r.SegDs, r.SegEs, r.SegFs, r.SegGs, f, "\r\n");
    benchmark::DoNotOptimize(buffer);
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_Record_Ours);
BENCHMARK(BM_Record_Snprintf);

// The x64 record: ten lines, seventeen 64-bit numbers.
const CrashException kExceptionX64 = {0xC0000005, 0x00000001400015CF};
// Designated initializers must keep the order in which the struct declares its members. Rip equals
// the address in kExceptionX64.
const CrashRegistersX64 kRegistersX64 = {.Rax = 0x1111111111111111,
                                         .Rbx = 0x2222222222222222,
                                         .Rcx = 0x3333333333333333,
                                         .Rdx = 0x4444444444444444,
                                         .Rsi = 0x5555555555555555,
                                         .Rdi = 0x6666666666666666,
                                         .Rip = 0x00000001400015CF,
                                         .Rsp = 0x000000000021FCA0,
                                         .Rbp = 0x000000000021FD00,
                                         .R8 = 0x8888888888888888,
                                         .R9 = 0x9999999999999999,
                                         .R10 = 0xAAAAAAAAAAAAAAAA,
                                         .R11 = 0xBBBBBBBBBBBBBBBB,
                                         .R12 = 0xCCCCCCCCCCCCCCCC,
                                         .R13 = 0xDDDDDDDDDDDDDDDD,
                                         .R14 = 0xEEEEEEEEEEEEEEEE,
                                         .R15 = 0xFFFFFFFFFFFFFFFF,
                                         .EFlags = 0x00000ED7,
                                         .SegCs = 0x33,
                                         .SegSs = 0x2B,
                                         .SegDs = 0x2B,
                                         .SegEs = 0x2B,
                                         .SegFs = 0x53,
                                         .SegGs = 0x2B};

void BM_RecordX64_Ours(benchmark::State& state) {
  char buffer[kCrashRecordCapacity];
  for (auto _ : state) {
    FormatCrashRecord(buffer, kTime, kProcessId, kThreadId, kExceptionX64, kRegistersX64);
    benchmark::DoNotOptimize(buffer);
    benchmark::ClobberMemory();
  }
}

void BM_RecordX64_Snprintf(benchmark::State& state) {
  char buffer[kCrashRecordCapacity];
  const CrashRegistersX64& r = kRegistersX64;
  using Wide = unsigned long long;  // what %llx takes
  for (auto _ : state) {
    const uint32_t f = r.EFlags;
    // The braces around the arguments widen them to the type that the format reads and refuse to
    // compile if a value could be narrowed. A 64-bit integer may be unsigned long on some
    // platforms, which is not the type %llx expects.
    std::snprintf(
        buffer, sizeof buffer, kCrashRecordFormatX64, kTime.Year, kTime.Month, kTime.Day,
        kTime.Hour, kTime.Minute, kTime.Second, kTime.Milliseconds, static_cast<int>(kProcessId),
        static_cast<int>(kThreadId), kThreadId, Wide{kExceptionX64.Address}, kExceptionX64.Code,
        Wide{r.Rax}, Wide{r.Rbx}, Wide{r.Rcx}, Wide{r.Rdx}, Wide{r.Rsi}, Wide{r.Rdi}, Wide{r.Rip},
        Wide{r.Rsp}, Wide{r.Rbp}, Wide{r.R8}, Wide{r.R9}, Wide{r.R10}, Wide{r.R11}, Wide{r.R12},
        Wide{r.R13}, Wide{r.R14}, Wide{r.R15}, static_cast<int>((f >> 12) & 3),
        Flag(f, 0x800, "ov", "nv"), Flag(f, 0x400, "dn", "up"), Flag(f, 0x200, "ei", "di"),
        Flag(f, 0x80, "ng", "pl"), Flag(f, 0x40, "zr", "nz"), Flag(f, 0x10, "ac", "na"),
        Flag(f, 0x4, "pe", "po"), Flag(f, 0x1, "cy", "nc"), unsigned{r.SegCs}, unsigned{r.SegSs},
        unsigned{r.SegDs}, unsigned{r.SegEs}, unsigned{r.SegFs}, unsigned{r.SegGs}, f);
    benchmark::DoNotOptimize(buffer);
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_RecordX64_Ours);
BENCHMARK(BM_RecordX64_Snprintf);

// --- The dump file name --------------------------------------------------------

const char16_t kDirectory[] = u"C:\\ProgramData\\Quendrix\\Orvanthel\\Dumps";
const char16_t kPrefix[] = u"Quendrix.Host.exe-";
// The same text again as wchar_t, which swprintf needs and which is not char16_t even where both
// have 16 bits. The two pairs must stay equal, or the benchmarks build names of different lengths.
const wchar_t kWideDirectory[] = L"C:\\ProgramData\\Quendrix\\Orvanthel\\Dumps";
const wchar_t kWidePrefix[] = L"Quendrix.Host.exe-";
// With the arguments below, the part after the prefix is 20241231235958987-4242-0xC0000005.dmp.
const wchar_t kWideFormat[] = L"%ls\\minidump-%ls%04d%02d%02d%02d%02d%02d%03d-%d-0x%08X.dmp";

void BM_DumpName_Ours(benchmark::State& state) {
  char16_t buffer[kDumpFileNameCapacity];
  for (auto _ : state) {
    BuildDumpFileName(buffer, kDirectory, kPrefix, kTime, kProcessId, kException.Code);
    benchmark::DoNotOptimize(buffer);
    benchmark::ClobberMemory();
  }
}

void BM_DumpName_Swprintf(benchmark::State& state) {
  wchar_t buffer[kDumpFileNameCapacity];
  for (auto _ : state) {
    // The capacity is in characters, not bytes: sizeof buffer would claim more room than the array
    // has.
    std::swprintf(buffer, kDumpFileNameCapacity, kWideFormat, kWideDirectory, kWidePrefix,
                  kTime.Year, kTime.Month, kTime.Day, kTime.Hour, kTime.Minute, kTime.Second,
                  kTime.Milliseconds, static_cast<int>(kProcessId), kException.Code);
    benchmark::DoNotOptimize(buffer);
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_DumpName_Ours);
BENCHMARK(BM_DumpName_Swprintf);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
