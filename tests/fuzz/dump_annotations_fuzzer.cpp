// ReadAnnotationStream on any bytes, as a dump put in the folder by anyone
// may hold them: it reads only within the length given (an exact heap
// copy), and every field it gives keeps the rules, inside the stream.
//
// Input: the stream's bytes.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "crash/pure/utf8_check.h"
#include "fuzz_input.h"
#include "upload/pure/dump_annotations.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::unique_ptr<uint8_t[]> heap(new uint8_t[size == 0 ? 1 : size]);
  for (size_t i = 0; i < size; ++i) heap[i] = data[i];
  UploadField fields[kMostHostFields];
  const size_t count = ReadAnnotationStream(heap.get(), size, fields);
  FUZZ_CHECK(count <= kMostHostFields);
  const auto* begin = reinterpret_cast<const char*>(heap.get());
  for (size_t i = 0; i < count; ++i) {
    const UploadField& f = fields[i];
    FUZZ_CHECK(f.NameLength >= 1 && f.NameLength <= 64 && f.ValueLength >= 1 &&
               f.ValueLength <= 1024);
    FUZZ_CHECK(f.Name >= begin && f.Value + f.ValueLength <= begin + size);
    for (size_t k = 0; k < f.NameLength; ++k) {
      FUZZ_CHECK(f.Name[k] > ' ' && f.Name[k] <= '~' && f.Name[k] != '"' && f.Name[k] != '=');
    }
    for (size_t k = 0; k < f.ValueLength; ++k) FUZZ_CHECK(f.Value[k] != '\0');
    FUZZ_CHECK(IsValidUtf8(f.Value, f.ValueLength));
  }
  return 0;
}
