// MinidumpIsWhole on any bytes.
//
// Input: the bytes of a file, read as a dump. The check reads only within
// the file, and only into its scratch; its answer is the same with the least
// scratch and with a large one (the pieces it reads in change nothing); and
// a file that is whole stays whole with bytes added after its end, while the
// same file one byte shorter is whole only if the whole file is.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "crash/pure/minidump_extent.h"
#include "fuzz_input.h"

namespace {

struct File {
  const uint8_t* Data;
  uint64_t Size;
};

bool ReadFile(void* source, uint64_t offset, void* buffer, uint32_t length) {
  const auto& file = *static_cast<const File*>(source);
  FUZZ_CHECK(offset <= file.Size && length <= file.Size - offset);
  std::memcpy(buffer, file.Data + offset, length);
  return true;
}

bool Whole(const std::vector<uint8_t>& bytes, size_t size, size_t scratchBytes) {
  File file{bytes.data(), size};
  std::vector<unsigned char> scratch(scratchBytes + 1, 0x5A);
  const bool whole =
      MinidumpIsWhole(MinidumpFile{ReadFile, &file, size}, scratch.data(), scratchBytes);
  FUZZ_CHECK(scratch[scratchBytes] == 0x5A);
  return whole;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  const bool whole = Whole(bytes, size, kMinidumpScratchMinimum);
  FUZZ_CHECK(Whole(bytes, size, 4096) == whole);
  if (size > 0 && Whole(bytes, size - 1, kMinidumpScratchMinimum)) FUZZ_CHECK(whole);
  if (whole) {
    bytes.resize(size + 64, 0xCC);
    FUZZ_CHECK(Whole(bytes, size + 64, kMinidumpScratchMinimum));
  }
  return 0;
}
