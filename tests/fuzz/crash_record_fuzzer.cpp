// Both FormatCrashRecord overloads, x86 and x64, against snprintf of the
// same format and arguments.
//
// Input, little-endian: the eight 16-bit time fields (in CrashTime's order),
// process id, thread id, exception code and 32-bit address, then the sixteen
// registers in CrashRegistersX86's order; then, for the x64 record of the
// same time, ids and code, the 64-bit address, the seventeen 64-bit
// registers in CrashRegistersX64's order, the flags and six 32-bit selector
// fields of which the low 16 bits count. Missing bytes read as 0. Any value
// is allowed, also those no clock or processor gives (year 65535, junk above
// the x86 context's 16-bit selectors, which the record leaves out), and each
// record must still match the host's printf, stay NUL-terminated, end every
// one of its lines (five for x86, ten for x64) with CR LF and never exceed
// its stated longest length.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "crash/pure/crash_record_x64.h"
#include "crash/pure/crash_record_x86.h"
#include "fuzz_input.h"

namespace {

struct FlagNames {
  uint32_t Mask;
  const char* Set;
  const char* Clear;
};

// The mnemonics in the order the record prints them.
constexpr FlagNames kFlags[8] = {
    {0x800, "ov", "nv"}, {0x400, "dn", "up"}, {0x200, "ei", "di"}, {0x80, "ng", "pl"},
    {0x40, "zr", "nz"},  {0x10, "ac", "na"},  {0x4, "pe", "po"},   {0x1, "cy", "nc"},
};

const char* Flag(uint32_t flags, size_t position) {
  return (flags & kFlags[position].Mask) != 0 ? kFlags[position].Set : kFlags[position].Clear;
}

// CR LF ends every line, and no other CR or LF stands in the record.
size_t CountCrLfLines(const char* record, size_t length) {
  size_t lineEnds = 0;
  for (size_t i = 0; i < length; ++i) {
    if (record[i] == '\r') {
      FUZZ_CHECK(i + 1 < length && record[i + 1] == '\n');
      ++lineEnds;
      ++i;
    } else {
      FUZZ_CHECK(record[i] != '\n');
    }
  }
  FUZZ_CHECK(length >= 2 && record[length - 2] == '\r' && record[length - 1] == '\n');
  return lineEnds;
}

// The x64 record of the same time and ids, its registers read from the rest
// of the input.
void CheckX64Record(FuzzInput& in, const CrashTime& t, uint32_t processId, uint32_t threadId,
                    uint32_t code) {
  CrashException e{};
  e.Code = code;
  e.Address = in.U64();
  CrashRegistersX64 r{};
  for (uint64_t* field : {&r.Rax, &r.Rbx, &r.Rcx, &r.Rdx, &r.Rsi, &r.Rdi, &r.Rip, &r.Rsp, &r.Rbp,
                          &r.R8, &r.R9, &r.R10, &r.R11, &r.R12, &r.R13, &r.R14, &r.R15}) {
    *field = in.U64();
  }
  r.EFlags = in.U32();
  for (uint16_t* field : {&r.SegCs, &r.SegSs, &r.SegDs, &r.SegEs, &r.SegFs, &r.SegGs}) {
    *field = static_cast<uint16_t>(in.U32());
  }

  const std::unique_ptr<char[]> heap(new char[kCrashRecordCapacity]);
  char(&record)[kCrashRecordCapacity] =
      *reinterpret_cast<char(*)[kCrashRecordCapacity]>(heap.get());
  FormatCrashRecord(record, t, processId, threadId, e, r);

  using U64 = unsigned long long;
  const uint32_t f = r.EFlags;
  char expected[kCrashRecordCapacity];
  const int expectedLength = std::snprintf(
      expected, sizeof expected, kCrashRecordFormatX64, int{t.Year}, int{t.Month}, int{t.Day},
      int{t.Hour}, int{t.Minute}, int{t.Second}, int{t.Milliseconds},
      static_cast<int>(static_cast<int32_t>(processId)),
      static_cast<int>(static_cast<int32_t>(threadId)), unsigned{threadId}, U64{e.Address},
      unsigned{e.Code}, U64{r.Rax}, U64{r.Rbx}, U64{r.Rcx}, U64{r.Rdx}, U64{r.Rsi}, U64{r.Rdi},
      U64{r.Rip}, U64{r.Rsp}, U64{r.Rbp}, U64{r.R8}, U64{r.R9}, U64{r.R10}, U64{r.R11}, U64{r.R12},
      U64{r.R13}, U64{r.R14}, U64{r.R15}, static_cast<int>((f >> 12) & 3), Flag(f, 0), Flag(f, 1),
      Flag(f, 2), Flag(f, 3), Flag(f, 4), Flag(f, 5), Flag(f, 6), Flag(f, 7), unsigned{r.SegCs},
      unsigned{r.SegSs}, unsigned{r.SegDs}, unsigned{r.SegEs}, unsigned{r.SegFs}, unsigned{r.SegGs},
      unsigned{f});
  FUZZ_CHECK(expectedLength > 0 && static_cast<size_t>(expectedLength) < sizeof expected);

  const void* terminator = std::memchr(record, '\0', kCrashRecordCapacity);
  FUZZ_CHECK(terminator != nullptr);
  const size_t length = static_cast<size_t>(static_cast<const char*>(terminator) - record);
  FUZZ_CHECK(length <= kCrashRecordMaxLengthX64);
  FUZZ_CHECK(length == static_cast<size_t>(expectedLength));
  FUZZ_CHECK(std::memcmp(record, expected, length) == 0);
  FUZZ_CHECK(CountCrLfLines(record, length) == 10);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  const CrashTime t = ReadCrashTime(in);
  const uint32_t processId = in.U32();
  const uint32_t threadId = in.U32();
  CrashException e{};
  e.Code = in.U32();
  e.Address = in.U32();
  CrashRegistersX86 r{};
  for (uint32_t* field : {&r.Eax, &r.Ebx, &r.Ecx, &r.Edx, &r.Esi, &r.Edi, &r.Eip, &r.Esp, &r.Ebp,
                          &r.EFlags, &r.SegCs, &r.SegSs, &r.SegDs, &r.SegEs, &r.SegFs, &r.SegGs}) {
    *field = in.U32();
  }

  // An exact-size heap block, so that a write past the record buffer is seen.
  const std::unique_ptr<char[]> heap(new char[kCrashRecordCapacity]);
  char(&record)[kCrashRecordCapacity] =
      *reinterpret_cast<char(*)[kCrashRecordCapacity]>(heap.get());
  FormatCrashRecord(record, t, processId, threadId, e, r);

  const uint32_t f = r.EFlags;
  char expected[kCrashRecordCapacity];
  const int expectedLength = std::snprintf(
      expected, sizeof expected, kCrashRecordFormatX86, int{t.Year}, int{t.Month}, int{t.Day},
      int{t.Hour}, int{t.Minute}, int{t.Second}, int{t.Milliseconds},
      static_cast<int>(static_cast<int32_t>(processId)),
      static_cast<int>(static_cast<int32_t>(threadId)), unsigned{threadId},
      static_cast<unsigned>(e.Address), unsigned{e.Code}, unsigned{r.Eax}, unsigned{r.Ebx},
      unsigned{r.Ecx}, unsigned{r.Edx}, unsigned{r.Esi}, unsigned{r.Edi}, unsigned{r.Eip},
      unsigned{r.Esp}, unsigned{r.Ebp}, static_cast<int>((f >> 12) & 3), Flag(f, 0), Flag(f, 1),
      Flag(f, 2), Flag(f, 3), Flag(f, 4), Flag(f, 5), Flag(f, 6), Flag(f, 7), r.SegCs & 0xFFFFu,
      r.SegSs & 0xFFFFu, r.SegDs & 0xFFFFu, r.SegEs & 0xFFFFu, r.SegFs & 0xFFFFu, r.SegGs & 0xFFFFu,
      unsigned{f}, "\r\n");
  FUZZ_CHECK(expectedLength > 0 && static_cast<size_t>(expectedLength) < sizeof expected);

  const void* terminator = std::memchr(record, '\0', kCrashRecordCapacity);
  FUZZ_CHECK(terminator != nullptr);
  const size_t length = static_cast<size_t>(static_cast<const char*>(terminator) - record);
  FUZZ_CHECK(length <= kCrashRecordMaxLengthX86);
  FUZZ_CHECK(length == static_cast<size_t>(expectedLength));
  FUZZ_CHECK(std::memcmp(record, expected, length) == 0);

  FUZZ_CHECK(CountCrLfLines(record, length) == 5);

  CheckX64Record(in, t, processId, threadId, e.Code);
  return 0;
}
