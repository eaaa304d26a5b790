// ParseHandlerCommandLine, the handler's reading of the only text another
// process hands it: it reads no unit past its capacity (the line lies in a
// heap block of exactly its length, under AddressSanitizer), refuses with all
// handles zero, and accepts only a line that the host's own
// FormatHandlerCommandLine makes again, unit for unit, from what it parsed.
//
// Input: the version the handler expects (32 bits), the largest handle
// (64 bits), the line's length (16 bits, modulo 513), then its units, any
// value (a NUL ends the line early; a short input repeats its units). A line
// of 512 units arrives without a NUL.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "crash/pure/handler_command_line.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  const uint32_t version = in.U32();
  const uint64_t largest = in.U64();
  const size_t length = in.U16() % (kHandlerCommandLineCapacity + 1);
  const std::u16string units = ReadUnits<char16_t>(in, length, u'\0');
  std::unique_ptr<char16_t[]> line(
      new char16_t[length < kHandlerCommandLineCapacity ? length + 1 : length]);
  for (size_t i = 0; i < length; ++i) line[i] = units[i];
  if (length < kHandlerCommandLineCapacity) line[length] = u'\0';

  HandlerHandles handles{1, 1, 1, 1};
  const CommandLineVerdict verdict = ParseHandlerCommandLine(line.get(), version, largest, handles);
  if (verdict != CommandLineVerdict::Accepted) {
    FUZZ_CHECK(handles.Section == 0 && handles.Host == 0 && handles.Work == 0 && handles.Done == 0);
    return 0;
  }
  const std::u16string text = units.substr(0, units.find(u'\0'));
  FUZZ_CHECK(text.size() > 2 && text[0] == u'"');
  const size_t quote = text.find(u'"', 1);
  FUZZ_CHECK(quote != std::u16string::npos);
  const std::u16string path = text.substr(1, quote - 1);
  for (const uint64_t handle : {handles.Section, handles.Host, handles.Work, handles.Done}) {
    FUZZ_CHECK(handle != 0 && handle % 4 == 0 && handle <= largest);
  }
  char16_t again[kHandlerCommandLineCapacity];
  FUZZ_CHECK(FormatHandlerCommandLine(again, path.c_str(), version, handles));
  FUZZ_CHECK(std::u16string(again) == text);
  return 0;
}
