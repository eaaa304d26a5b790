// ParseHttpAnswerHead on any bytes, as a hostile server may send them: it
// reads only within the length given (the input is an exact heap copy, no
// NUL after it), and what it returns keeps its bounds.
//
// Input: the clock (8 bytes, little-endian), then the head's bytes.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz_input.h"
#include "upload/pure/http_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  const uint64_t now = in.U64() & 0xFFFFFFFFFFu;
  const size_t length = size - in.Position;
  const std::unique_ptr<char[]> heap(new char[length == 0 ? 1 : length]);
  for (size_t i = 0; i < length; ++i) heap[i] = static_cast<char>(data[in.Position + i]);
  HttpAnswerHead head{};
  const bool parsed = ParseHttpAnswerHead(heap.get(), length, now, head);
  if (!parsed) {
    FUZZ_CHECK(head.Status == 0 && !head.HasRetryAfter);
    return 0;
  }
  FUZZ_CHECK(head.Status >= 100 && head.Status <= 599);
  FUZZ_CHECK(head.RetryAfterSeconds <= kLongestRetryAfterSeconds);
  FUZZ_CHECK(head.HasRetryAfter || head.RetryAfterSeconds == 0);
  return 0;
}
