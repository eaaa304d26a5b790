// Whether a minidump reaches as far as it says, on dumps laid out here byte by
// byte: whole, they pass; cut short by any number of bytes, they fail,
// whichever of their parts lies last in the file; every read stays within
// the file and the scratch.
#include "crash/pure/minidump_extent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// The parts of a dump that this fixture lays out, each a block of bytes
// placed in the order a case asks for: the streams' own bytes and the places
// they name.
enum Part : uint8_t {
  kThreads,           // thread list: one thread
  kStack,             // its stack's bytes
  kContext,           // its context
  kThreadsEx,         // extended thread list: one thread
  kBackingStore,      // its backing store
  kExContext,         // its context (its stack is left out)
  kModules,           // module list: one module
  kName,              // its name, a MINIDUMP_STRING
  kCvRecord,          // its debug record
  kMiscRecord,        // its misc record
  kMemory,            // memory list of kRanges ranges
  kRangeBytes,        // their bytes, one after the other
  kMemory64,          // full-memory list of kRanges ranges
  kRange64Bytes,      // their bytes, one after the other from its BaseRva
  kException,         // exception stream
  kExceptionContext,  // its context
  kSystemInfo,        // system information
  kServicePack,       // its service-pack string
  kUnloaded,          // unloaded modules: one
  kUnloadedName,      // its name
  kMiscInfo,          // a stream of a kind with no places of its own
  kParts,
};

const char* const kPartNames[kParts] = {
    "threads",  "stack",         "context",   "threads-ex",        "backing-store", "ex-context",
    "modules",  "name",          "cv-record", "misc-record",       "memory",        "range-bytes",
    "memory64", "range64-bytes", "exception", "exception-context", "system-info",   "service-pack",
    "unloaded", "unloaded-name", "misc-info"};

constexpr uint32_t kRanges = 20;  // more than the least scratch holds at once
constexpr uint32_t kRangeSize = 24;
constexpr uint32_t kStreams = 10;
constexpr uint32_t kDirectoryAt = 32;

uint32_t SizeOf(Part part) {
  switch (part) {
    case kThreads:
      return 4 + 48;
    case kThreadsEx:
      return 4 + 64;
    case kModules:
      return 4 + 108;
    case kMemory:
      return 4 + 16 * kRanges;
    case kMemory64:
      return 16 + 16 * kRanges;
    case kRangeBytes:
    case kRange64Bytes:
      return kRangeSize * kRanges;
    case kException:
      return 168;
    case kSystemInfo:
      return 56;
    case kUnloaded:
      return 12 + 24;
    case kName:
      return 4 + 10;
    case kServicePack:
      return 4 + 6;
    case kUnloadedName:
      return 4 + 4;
    case kStack:
      return 64;
    case kContext:
    case kExContext:
    case kExceptionContext:
      return 40;
    case kBackingStore:
      return 16;
    case kCvRecord:
      return 24;
    case kMiscRecord:
      return 8;
    case kMiscInfo:
      return 24;
    case kParts:
      break;
  }
  return 0;
}

void Put32(std::vector<unsigned char>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

void Put64(std::vector<unsigned char>& bytes, size_t at, uint64_t value) {
  Put32(bytes, at, static_cast<uint32_t>(value));
  Put32(bytes, at + 4, static_cast<uint32_t>(value >> 32));
}

// A location (DataSize, then Rva) at `at`.
void PutLocation(std::vector<unsigned char>& bytes, size_t at, uint32_t size, uint32_t rva) {
  Put32(bytes, at, size);
  Put32(bytes, at + 4, rva);
}

// Every part once, the header and stream directory first, then the parts in
// the order of `order` (any part it leaves out follows, in the enum's order).
std::vector<unsigned char> LayOut(const std::vector<Part>& order) {
  std::vector<Part> parts = order;
  for (int part = 0; part < kParts; ++part) {
    if (std::find(parts.begin(), parts.end(), part) == parts.end()) {
      parts.push_back(static_cast<Part>(part));
    }
  }
  uint32_t at[kParts];
  uint32_t end = kDirectoryAt + 12 * kStreams;
  for (const Part part : parts) {
    at[part] = end;
    end += SizeOf(part);
  }
  std::vector<unsigned char> bytes(end, 0xCC);
  Put32(bytes, 0, 0x504D444D);
  Put32(bytes, 4, 0x0000A793);
  Put32(bytes, 8, kStreams);
  Put32(bytes, 12, kDirectoryAt);
  Put64(bytes, 24, 0);
  const struct {
    uint32_t Type;
    Part Body;
  } streams[kStreams] = {{3, kThreads},   {8, kThreadsEx}, {4, kModules},    {5, kMemory},
                         {9, kMemory64},  {6, kException}, {7, kSystemInfo}, {14, kUnloaded},
                         {15, kMiscInfo}, {0, kParts}};
  for (uint32_t i = 0; i < kStreams; ++i) {
    const size_t entry = kDirectoryAt + 12 * i;
    Put32(bytes, entry, streams[i].Type);
    // The last entry is an unused stream: no bytes, no place.
    const bool used = streams[i].Body != kParts;
    Put32(bytes, entry + 4, used ? SizeOf(streams[i].Body) : 0);
    Put32(bytes, entry + 8, used ? at[streams[i].Body] : 0);
  }
  Put32(bytes, at[kThreads], 1);
  PutLocation(bytes, at[kThreads] + 4 + 32, SizeOf(kStack), at[kStack]);
  PutLocation(bytes, at[kThreads] + 4 + 40, SizeOf(kContext), at[kContext]);
  Put32(bytes, at[kThreadsEx], 1);
  PutLocation(bytes, at[kThreadsEx] + 4 + 32, 0x1000, 0);  // its stack left out
  PutLocation(bytes, at[kThreadsEx] + 4 + 40, SizeOf(kExContext), at[kExContext]);
  PutLocation(bytes, at[kThreadsEx] + 4 + 56, SizeOf(kBackingStore), at[kBackingStore]);
  Put32(bytes, at[kModules], 1);
  Put32(bytes, at[kModules] + 4 + 20, at[kName]);
  PutLocation(bytes, at[kModules] + 4 + 76, SizeOf(kCvRecord), at[kCvRecord]);
  PutLocation(bytes, at[kModules] + 4 + 84, SizeOf(kMiscRecord), at[kMiscRecord]);
  Put32(bytes, at[kName], SizeOf(kName) - 4);
  Put32(bytes, at[kMemory], kRanges);
  Put64(bytes, at[kMemory64], kRanges);
  Put64(bytes, at[kMemory64] + 8, at[kRange64Bytes]);
  for (uint32_t i = 0; i < kRanges; ++i) {
    const size_t range = at[kMemory] + 4 + 16 * i;
    Put64(bytes, range, 0x10000 + 0x1000 * i);
    PutLocation(bytes, range + 8, kRangeSize, at[kRangeBytes] + kRangeSize * i);
    const size_t range64 = at[kMemory64] + 16 + 16 * i;
    Put64(bytes, range64, 0x10000 + 0x1000 * i);
    Put64(bytes, range64 + 8, kRangeSize);
  }
  PutLocation(bytes, at[kException] + 160, SizeOf(kExceptionContext), at[kExceptionContext]);
  Put32(bytes, at[kSystemInfo] + 24, at[kServicePack]);
  Put32(bytes, at[kServicePack], SizeOf(kServicePack) - 4);
  Put32(bytes, at[kUnloaded], 12);
  Put32(bytes, at[kUnloaded] + 4, 24);
  Put32(bytes, at[kUnloaded] + 8, 1);
  Put32(bytes, at[kUnloaded] + 12 + 20, at[kUnloadedName]);
  Put32(bytes, at[kUnloadedName], SizeOf(kUnloadedName) - 4);
  return bytes;
}

// The file as the check reads it: the first `size` bytes of `bytes`. Every
// read must lie within them.
struct File {
  const std::vector<unsigned char>* Bytes;
  uint64_t Size;
  bool Refuse;  // every read fails
  uint64_t BytesRead;
};

bool ReadFile(void* source, uint64_t offset, void* buffer, uint32_t length) {
  auto& file = *static_cast<File*>(source);
  file.BytesRead += length;
  EXPECT_LE(offset + length, file.Size) << "a read past the file's end";
  if (file.Refuse || offset + length > file.Size) return false;
  std::memcpy(buffer, file.Bytes->data() + offset, length);
  return true;
}

bool Whole(const std::vector<unsigned char>& bytes, uint64_t size,
           size_t scratchBytes = kMinidumpScratchMinimum, bool refuse = false) {
  File file{&bytes, size, refuse, 0};
  // One byte more than the check may use, to see that it stays within.
  std::vector<unsigned char> scratch(scratchBytes + 1, 0x5A);
  const bool whole =
      MinidumpIsWhole(MinidumpFile{ReadFile, &file, size}, scratch.data(), scratchBytes);
  EXPECT_EQ(scratch[scratchBytes], 0x5A) << "a write past the scratch";
  return whole;
}

std::vector<unsigned char> WithPartLast(Part last) {
  std::vector<Part> order;
  for (int part = 0; part < kParts; ++part) {
    if (part != last) order.push_back(static_cast<Part>(part));
  }
  order.push_back(last);
  return LayOut(order);
}

TEST(MinidumpExtent, AWholeDumpIsWholeWithAnyScratch) {
  const std::vector<unsigned char> dump = LayOut({});
  for (const size_t scratch : {kMinidumpScratchMinimum, size_t{200}, size_t{4096}}) {
    EXPECT_TRUE(Whole(dump, dump.size(), scratch)) << scratch << " bytes of scratch";
  }
}

// The part that a writer writes last is the one a full disk cuts: each must
// be checked, for the cut to be seen whichever it is.
TEST(MinidumpExtent, ACutIsSeenWhicheverPartLiesLast) {
  for (int part = 0; part < kParts; ++part) {
    const std::vector<unsigned char> dump = WithPartLast(static_cast<Part>(part));
    EXPECT_TRUE(Whole(dump, dump.size())) << kPartNames[part] << " last, whole";
    EXPECT_FALSE(Whole(dump, dump.size() - 1)) << kPartNames[part] << " last, one byte short";
  }
}

TEST(MinidumpExtent, EveryCutIsSeen) {
  const std::vector<unsigned char> dump = WithPartLast(kRange64Bytes);
  for (uint64_t size = 0; size < dump.size(); ++size) {
    EXPECT_FALSE(Whole(dump, size)) << "cut to " << size << " of " << dump.size() << " bytes";
  }
}

TEST(MinidumpExtent, AStackLeftOutIsNoPlace) {
  // The extended thread's stack has a length but no RVA: it lies nowhere,
  // however far its length would reach.
  const std::vector<unsigned char> dump = WithPartLast(kBackingStore);
  EXPECT_TRUE(Whole(dump, dump.size()));
}

// A full-memory dump is mostly the bytes of its ranges, which the check
// never reads: only the header, the directory, the streams and the lengths
// of the strings they name.
TEST(MinidumpExtent, ReadsNoMoreThanTheStreams) {
  const std::vector<unsigned char> dump = LayOut({});
  File file{&dump, dump.size(), false, 0};
  unsigned char scratch[4096];
  ASSERT_TRUE(MinidumpIsWhole(MinidumpFile{ReadFile, &file, dump.size()}, scratch, sizeof scratch));
  uint64_t streams = 32 + 12 * kStreams;
  for (const Part body :
       {kThreads, kThreadsEx, kModules, kMemory, kMemory64, kException, kSystemInfo, kUnloaded}) {
    streams += SizeOf(body);
  }
  EXPECT_LE(file.BytesRead, streams + 3 * 4);
}

struct DamageCase {
  const char* Name;
  size_t At;
  uint32_t Value;
};

// A header, a directory or a list that cannot be what it says is no whole
// dump, as a cut one is not.
TEST(MinidumpExtent, AMalformedDumpIsNotWhole) {
  const std::vector<unsigned char> good = LayOut({kThreads, kMemory, kMemory64, kUnloaded});
  const uint32_t threads = kDirectoryAt + 12 * kStreams;
  const uint32_t memory = threads + SizeOf(kThreads);
  const uint32_t memory64 = memory + SizeOf(kMemory);
  const uint32_t unloaded = memory64 + SizeOf(kMemory64);
  const DamageCase cases[] = {
      {"signature", 0, 0x504D444E},
      {"version", 4, 0x0000A794},
      {"directory past the end", 12, static_cast<uint32_t>(good.size()) - 12 * kStreams + 1},
      {"more streams than the file holds", 8, 0x40000000},
      {"a stream past the end", kDirectoryAt + 4, static_cast<uint32_t>(good.size())},
      {"more threads than the stream holds", threads, 2},
      {"more ranges than the stream holds", memory, kRanges + 1},
      {"more 64-bit ranges than the stream holds", memory64, kRanges + 1},
      {"64-bit ranges based past the end", memory64 + 8, static_cast<uint32_t>(good.size())},
      {"a 64-bit range past the end", memory64 + 16 + 8, static_cast<uint32_t>(good.size())},
      {"an unloaded module's entry too small", unloaded + 4, 23},
      {"unloaded modules' header past the stream", unloaded, 37},
      {"more unloaded modules than the stream holds", unloaded + 8, 2},
  };
  ASSERT_TRUE(Whole(good, good.size()));
  for (const DamageCase& damage : cases) {
    std::vector<unsigned char> dump = good;
    Put32(dump, damage.At, damage.Value);
    EXPECT_FALSE(Whole(dump, dump.size())) << damage.Name;
  }
}

TEST(MinidumpExtent, AFileThatCannotBeReadIsNotWhole) {
  const std::vector<unsigned char> dump = LayOut({});
  EXPECT_FALSE(Whole(dump, dump.size(), kMinidumpScratchMinimum, true));
  EXPECT_FALSE(Whole(dump, dump.size(), kMinidumpScratchMinimum - 1)) << "too little scratch";
  EXPECT_FALSE(Whole(dump, 0)) << "an empty file";
}

}  // namespace
