// The pure parts run on the crash path, where no heap may be used: count
// every allocation made while they run.
//
// Under AddressSanitizer the count comes from its malloc hooks, which see
// malloc, calloc, realloc and every operator new alike. Without it, only
// operator new is counted, through a replacement of our own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "crash/pure/annotation_lines.h"
#include "crash/pure/annotation_stream.h"
#include "crash/pure/annotation_table.h"
#include "crash/pure/bounded_format.h"
#include "crash/pure/crash_record_x64.h"
#include "crash/pure/crash_record_x86.h"
#include "crash/pure/crash_site.h"
#include "crash/pure/dump_file_name.h"
#include "crash/pure/ignore_filter.h"
#include "crash/pure/image_identity.h"
#include "crash/pure/minidump_extent.h"
#include "crash/pure/process_name_prefix.h"
#include "crash/pure/record_details.h"
#include "crash/pure/record_escape.h"
#include "crash/pure/recorded_exceptions.h"
#include "crash/pure/string_bounds.h"
#include "crash/pure/utf8_check.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__; Clang answers through __has_feature, which needs an #if of its
// own, since a preprocessor without it could not parse the call.
#define ORVANTHEL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANTHEL_TEST_ASAN 1
#endif
#endif

namespace {

// A process-wide gate: the test framework allocates too, and what it allocates while this is false
// stays out of the count.
std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};

// Runs inside the allocator, so it must not allocate itself: that would call it again without end.
// It touches the two atomics and nothing else.
void CountAllocation() {
  if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1);
}

}  // namespace

#if defined(ORVANTHEL_TEST_ASAN)
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
// GCC's runtime has the function but does not ship its header.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*,
                                                                            size_t),
                                                         void (*freeHook)(const volatile void*));
#endif

namespace {

void OnMalloc(const volatile void*, size_t) { CountAllocation(); }
void OnFree(const volatile void*) {}

// The static runs the installation once, however often this is called, so one allocation is not
// counted twice; a zero from the runtime means that the hooks were not taken.
bool InstallCounter() {
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
  return installed;
}

constexpr bool kCountsMalloc = true;

}  // namespace
#else
// The library's default array and nothrow forms forward to this one, so they are counted too.
// malloc(0) may return null, which would look like exhaustion here, hence the one byte.
void* operator new(std::size_t size) {
  CountAllocation();
  if (void* block = std::malloc(size != 0 ? size : 1)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
// Both forms are replaced, as the compiler may call the sized one; a block from malloc has to go
// back through free.
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {
bool InstallCounter() { return true; }
constexpr bool kCountsMalloc = false;
}  // namespace
#endif

namespace {

// Allocations made by `work`; nothing else may run meanwhile (no checks
// inside, they allocate).
template <typename Work>
long AllocationsDuring(Work&& work) {
  // The total is cleared before the gate opens and read after it closes, so each measurement
  // starts from zero.
  gAllocations.store(0);
  gCounting.store(true);
  work();
  gCounting.store(false);
  return gAllocations.load();
}

// Called through volatile pointers, so that the compiler cannot drop the
// allocation the counter must see.
void* (*volatile gMalloc)(std::size_t) = std::malloc;
void (*volatile gFree)(void*) = std::free;
void* (*volatile gNew)(std::size_t) = static_cast<void* (*)(std::size_t)>(::operator new);
void (*volatile gDelete)(void*) noexcept = static_cast<void (*)(void*) noexcept>(::operator delete);

// The volatile store at the end of the measured work keeps the results observable, so that the
// calls cannot be optimised away.
volatile size_t gSink;

// A dump of one memory range: the header (signature, version, one stream,
// its directory at 32), the directory (the memory list, 20 bytes at 44), the
// list (one range of 16 bytes at 64), the range's bytes.
constexpr unsigned char kSmallDump[80] = {
    'M', 'D', 'M', 'P', 0x93, 0xA7, 0, 0, 1, 0, 0, 0, 32, 0, 0,  0, 0,  0, 0,  0, 0, 0,
    0,   0,   0,   0,   0,    0,    0, 0, 0, 0, 5, 0, 0,  0, 20, 0, 0,  0, 44, 0, 0, 0,
    1,   0,   0,   0,   0,    0,    0, 0, 0, 0, 0, 0, 16, 0, 0,  0, 64, 0, 0,  0,
};

bool ReadSmallDump(void*, uint64_t offset, void* buffer, uint32_t length) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  for (uint32_t i = 0; i < length; ++i) bytes[i] = kSmallDump[offset + i];
  return true;
}

TEST(NoHeap, PureFunctionsAllocateNothing) {
  ASSERT_TRUE(InstallCounter());

  // The counter itself sees what it is there to see.
  EXPECT_EQ(AllocationsDuring([] { gDelete(gNew(24)); }), 1);
  if (kCountsMalloc) {
    EXPECT_EQ(AllocationsDuring([] { gFree(gMalloc(24)); }), 1);
  }

  // Inputs made beforehand: the longest ones, so the cut paths run too.
  const CrashTime time{65535, 54321, 6, 43210, 32109, 21098, 10987, 60000};
  const CrashException exception{0x89ABCDEF, 0xFEDCBA98};
  const CrashRegistersX86 registers{0xA1A2A3A4, 0xB1B2B3B4, 0xC1C2C3C4, 0xD1D2D3D4,
                                    0xE1E2E3E4, 0xF1F2F3F4, 0x9A9B9C9D, 0x8A8B8C8D,
                                    0x7A7B7C7D, 0xFFFFEFFF, 0x10000023, 0x2000002B,
                                    0x3000002B, 0x4000002B, 0x50000053, 0x6000002B};
  const CrashException exception64{0x89ABCDEF, 0xFFFFFFFFFFFFFFFF};
  CrashRegistersX64 registers64{};
  registers64.Rax = registers64.R15 = 0xFFFFFFFFFFFFFFFF;
  registers64.EFlags = 0xFFFFFFFF;
  char record64[kCrashRecordCapacity];
  const std::u16string longDirectory(259, u'd');
  const std::u16string longPath = u"C:\\Apps\\" + std::u16string(251, u'n');
  const std::u16string tooLongName = u"\\" + std::u16string(256, u'b');
  const std::u16string cutPrefix =
      u"\\" + std::u16string(200, u'b') + u"." + std::u16string(57, u'e');
  static const char16_t kPrefix[] = u"Host.exe-";
  static const char16_t kPath[] = u"C:\\Apps\\Host.exe";

  // Record format 1's parts, and the tables of the unhandled filter and the
  // per-site limit, as large as they get.
  const std::string longestName(kModuleNameCapacity - 1, 'n');
  const RecordDetails details{
      true,       true, longestName.c_str(), ~uint64_t{0}, 0xFFFFFFFF,
      0xFFFFFFFF, true, 0x80000000,          ~uint64_t{0}, ReportOrigin::Unhandled};
  char detailLines[kRecordDetailsCapacity];
  char entry[kUnhandledEntryCapacity];
  auto sites = std::make_unique<SiteTable>();
  auto recorded = std::make_unique<RecordedExceptions>();
  unsigned char image[0x200] = {'M', 'Z'};
  image[0x3C] = 0x40;
  const std::u16string mappedName = u"\\Device\\HarddiskVolume2\\" + std::u16string(300, u'm');
  char moduleName[kModuleNameCapacity];
  ImageIdentity identity{};

  // The annotations at their longest: a full table of values escaped byte
  // for byte, its lines and its stream, and a setter's change of it.
  auto annotations = std::make_unique<AnnotationTable>();
  auto spare = std::make_unique<AnnotationTable>();
  for (uint32_t i = 0; i < kAnnotationLimit; ++i) {
    AnnotationPair& pair = annotations->Pairs[i];
    pair.KeyLength = 2;
    pair.Key[0] = static_cast<char>('a' + i / 26);
    pair.Key[1] = static_cast<char>('a' + i % 26);
    pair.ValueLength = kAnnotationValueLimit;
    for (size_t j = 0; j < kAnnotationValueLimit; j += 2) {
      pair.Value[j] = '\xC3';
      pair.Value[j + 1] = '\xA9';
    }
  }
  annotations->Count = kAnnotationLimit;
  auto annotationLines = std::make_unique<char[]>(kAnnotationLinesCapacity);
  auto annotationStream = std::make_unique<uint8_t[]>(kAnnotationStreamCapacity);

  char record[kCrashRecordCapacity];
  char16_t name[kDumpFileNameCapacity];
  char16_t prefix[kProcessNamePrefixCapacity];
  char16_t baseName[kProcessNamePrefixCapacity];
  char16_t extension[kProcessNamePrefixCapacity];
  char small[8];
  unsigned char scratch[kMinidumpScratchMinimum];
  bool dumpWhole = false;

  const long allocations = AllocationsDuring([&] {
    size_t sum = 0;
    for (uint32_t code : {0u, 5u, 0x500u, 0x40010005u, 0xC0000005u, 0xE06D7363u, 0xFFFFFFFFu}) {
      sum += IsIgnoredExceptionCode(code) ? 1 : 0;
    }
    FormatCrashRecord(record, time, 0x80000000, 0xC0DE1234, exception, registers);
    sum += BoundedLength(record, kCrashRecordCapacity);
    FormatCrashRecord(record64, time, 0x80000000, 0xC0DE1234, exception64, registers64);
    sum += BoundedLength(record64, kCrashRecordCapacity);
    BuildDumpFileName(name, nullptr, kPrefix, time, 4242, 0xC0000005);
    sum += BoundedLength(name, kDumpFileNameCapacity);
    BuildDumpFileName(name, longDirectory.c_str(), kPrefix, time, 4242, 0xC0000005);
    sum += BoundedLength(name, kDumpFileNameCapacity);
    sum += SplitExecutablePath(kPath, baseName, extension) ? 1 : 0;
    sum += SplitExecutablePath(tooLongName.c_str(), baseName, extension) ? 1 : 0;
    BuildProcessNamePrefix(prefix, kPath);
    BuildProcessNamePrefix(prefix, longPath.c_str());
    BuildProcessNamePrefix(prefix, cutPrefix.c_str());
    BuildProcessNamePrefix(prefix, tooLongName.c_str());
    sum += FormatBounded<char>(small, sizeof small, "%08X|%s|%d%%", 0xFFFFFFFFu, "text", -1);
    sum +=
        FormatBounded<char>(small, sizeof small, "%lld|%016llx", uint64_t{1} << 63, ~uint64_t{0});
    sum += FormatRecordDetails(detailLines, details);
    sum += FormatUnhandledEntry(entry, time, 0x80000000, 0xFFFFFFFF, exception64, true, time);
    for (uint64_t offset = 0; offset < kSiteSlots + 2; ++offset) {
      sum += ++DumpsAtSite(*sites, CrashSite{0xC0000005, 1, 2, offset});
    }
    for (uint32_t thread = 0; thread < kRecordedExceptionSlots + 2; ++thread) {
      RememberRecordedException(*recorded,
                                RecordedException{thread, 5, 6, time, 0, true, true, true});
    }
    sum += FindRecordedException(*recorded, 3, 5, 6) != nullptr ? 1 : 0;
    sum += ReadImageIdentity(image, sizeof image, identity) ? 1 : 0;
    ModuleFileName(moduleName, mappedName.c_str(), mappedName.size());
    sum += BoundedLength(moduleName, kModuleNameCapacity);
    sum += IsValidUtf8(annotations->Pairs[0].Value, kAnnotationValueLimit) ? 1 : 0;
    sum += IsValidAnnotationKey("sentry[release]", 15) ? 1 : 0;
    sum += EscapeForRecord(annotations->Pairs[0].Value, kAnnotationValueLimit,
                           annotationLines.get(), kAnnotationLinesCapacity);
    sum += FormatAnnotationLines(annotationLines.get(), kAnnotationLinesCapacity, *annotations);
    sum += BuildAnnotationStream(annotationStream.get(), kAnnotationStreamCapacity, *annotations);
    sum += AnnotationFits(*annotations, "zz", 2) ? 1 : 0;
    ApplyAnnotation(*annotations, *spare, "ab", 2, "replaced", 8);
    sum += spare->Count;
    dumpWhole = MinidumpIsWhole(MinidumpFile{ReadSmallDump, nullptr, sizeof kSmallDump}, scratch,
                                sizeof scratch);
    gSink = sum;
  });
  EXPECT_EQ(allocations, 0);
  // The calls did run.
  EXPECT_EQ(BoundedLength(record, kCrashRecordCapacity), kCrashRecordMaxLengthX86);
  EXPECT_EQ(BoundedLength(record64, kCrashRecordCapacity), kCrashRecordMaxLengthX64);
  EXPECT_EQ(BoundedLength(name, kDumpFileNameCapacity), kDumpFileNameCapacity - 1);
  EXPECT_EQ(BoundedLength(moduleName, kModuleNameCapacity), kModuleNameCapacity - 1);
  EXPECT_EQ(sites->OverflowDumps, 2u);
  EXPECT_EQ(
      BoundedLength(annotationLines.get(), kAnnotationLinesCapacity),
      kAnnotationLimit * (sizeof "    annotation ab=\"\"\r\n" - 1 + 4 * kAnnotationValueLimit));
  EXPECT_EQ(spare->Count, kAnnotationLimit);
  EXPECT_TRUE(dumpWhole);
}

}  // namespace
