// BuildDumpFileName against a name put together here, part by part.
//
// Input, little-endian: a flag byte (bit 0: no directory, bit 1: no prefix),
// the directory and prefix lengths (16 bits each, taken modulo 260), the
// eight time fields, the process id and exception code, then the units of
// the directory and of the prefix (any value but NUL; a short input repeats
// its units to reach the length). The name must equal the reference cut to
// 259 units and stay NUL-terminated inside its 260-unit buffer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "crash/pure/dump_file_name.h"
#include "fuzz_input.h"

namespace {

constexpr size_t kMaxPartLength = 259;

std::u16string Widen(const char* text) {
  std::u16string wide;
  for (; *text != '\0'; ++text) wide.push_back(static_cast<char16_t>(*text));
  return wide;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  const uint8_t flags = in.Byte();
  const size_t directoryLength = in.U16() % (kMaxPartLength + 1);
  const size_t prefixLength = in.U16() % (kMaxPartLength + 1);
  const CrashTime t = ReadCrashTime(in);
  const uint32_t processId = in.U32();
  const uint32_t code = in.U32();
  const bool hasDirectory = (flags & 1) == 0;
  const bool hasPrefix = (flags & 2) == 0;
  const std::u16string directory = ReadUnits<char16_t>(in, directoryLength, u'\x1');
  const std::u16string prefix = ReadUnits<char16_t>(in, prefixLength, u'\x1');

  // The name as it should read: the parts side by side, the numbers as
  // printf writes them, then cut to the buffer.
  char numbers[128];
  std::snprintf(numbers, sizeof numbers, "%04d%02d%02d%02d%02d%02d%03d-%d-0x%08X.dmp", int{t.Year},
                int{t.Month}, int{t.Day}, int{t.Hour}, int{t.Minute}, int{t.Second},
                int{t.Milliseconds}, static_cast<int>(static_cast<int32_t>(processId)),
                unsigned{code});
  std::u16string expected = (hasDirectory ? directory : u".") + u"\\minidump-" +
                            (hasPrefix ? prefix : u"") + Widen(numbers);
  if (expected.size() > kDumpFileNameCapacity - 1) expected.resize(kDumpFileNameCapacity - 1);

  const std::unique_ptr<char16_t[]> heapDirectory = HeapString(directory);
  const std::unique_ptr<char16_t[]> heapPrefix = HeapString(prefix);
  const std::unique_ptr<char16_t[]> heap(new char16_t[kDumpFileNameCapacity]);
  char16_t(&name)[kDumpFileNameCapacity] =
      *reinterpret_cast<char16_t(*)[kDumpFileNameCapacity]>(heap.get());
  BuildDumpFileName(name, hasDirectory ? heapDirectory.get() : nullptr,
                    hasPrefix ? heapPrefix.get() : nullptr, t, processId, code);

  size_t length = 0;
  while (length < kDumpFileNameCapacity && name[length] != u'\0') ++length;
  FUZZ_CHECK(length < kDumpFileNameCapacity);
  FUZZ_CHECK(std::u16string(name, length) == expected);
  return 0;
}
