// BoundaryScan against a plain search: fed the content in chunks of any
// sizes, it finds the boundary exactly when the content holds it.
//
// Input: the boundary's 16 random bytes, a chunk size (1 byte, 1 to 256),
// then the content. The content is the input's tail with the boundary
// spliced in where its first byte says, when its second byte is odd, so
// that both outcomes are common.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "upload/pure/multipart_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  const uint64_t high = in.U64();
  const uint64_t low = in.U64();
  const size_t chunk = static_cast<size_t>(in.Byte()) + 1;
  char boundary[kBoundaryLength + 1];
  MakeBoundary(boundary, high, low);
  std::string content(reinterpret_cast<const char*>(data) + in.Position, size - in.Position);
  if (content.size() >= 2 && (content[1] & 1) != 0) {
    const size_t at = static_cast<uint8_t>(content[0]) % content.size();
    content.insert(at, boundary);
  }
  BoundaryScan scan{};
  StartBoundaryScan(scan, boundary);
  for (size_t at = 0; at < content.size(); at += chunk) {
    const size_t count = content.size() - at < chunk ? content.size() - at : chunk;
    FeedBoundaryScan(scan, content.data() + at, count);
  }
  FUZZ_CHECK(scan.Found == (content.find(boundary) != std::string::npos));
  return 0;
}
