// The multipart body's pieces, and the search for the boundary in content
// that arrives in chunks.
#include "upload/pure/multipart_body.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string BoundaryOf(uint64_t high, uint64_t low) {
  char boundary[kBoundaryLength + 1];
  MakeBoundary(boundary, high, low);
  return std::string(boundary);
}

TEST(MultipartBodyTest, BoundaryIsTheStemAndAllOf128Bits) {
  EXPECT_EQ(BoundaryOf(0x0123456789abcdefu, 0xfedcba9876543210u),
            "orvanthel-0123456789abcdeffedcba9876543210");
  EXPECT_EQ(BoundaryOf(0, 0), "orvanthel-00000000000000000000000000000000");
  EXPECT_EQ(BoundaryOf(0, 0).size(), kBoundaryLength);
}

// The whole layout of a small upload, byte for byte: a field, the dump's
// part and the record's part, then the closing.
TEST(MultipartBodyTest, LaysOutFieldsAndFilesAsTheFormats) {
  const std::string boundary = BoundaryOf(1, 2);
  char data[1024];
  ByteSink sink{data, sizeof data, 0, false};
  AppendFieldPart(sink, boundary.c_str(), "sentry[tags][channel]", 21, "beta\r\nx", 7);
  AppendFilePartHead(sink, boundary.c_str(), "upload_file_minidump", "m.dmp", 5,
                     "application/octet-stream");
  Append(sink, "MDMP", 4);
  AppendPartEnd(sink);
  AppendClosing(sink, boundary.c_str());
  ASSERT_FALSE(sink.Overflowed);
  const std::string b = "--" + boundary;
  EXPECT_EQ(std::string(data, sink.Length),
            b +
                "\r\nContent-Disposition: form-data; name=\"sentry[tags][channel]\"\r\n\r\n"
                "beta\r\nx\r\n" +
                b +
                "\r\nContent-Disposition: form-data; name=\"upload_file_minidump\"; "
                "filename=\"m.dmp\"\r\nContent-Type: application/octet-stream\r\n\r\nMDMP\r\n" +
                b + "--\r\n");
  char type[128];
  ByteSink typeSink{type, sizeof type, 0, false};
  AppendContentType(typeSink, boundary.c_str());
  EXPECT_EQ(std::string(type, typeSink.Length), "multipart/form-data; boundary=" + boundary);
}

TEST(MultipartBodyTest, NamesThatWouldEndTheirQuotesAreRefused) {
  const char* const refused[] = {"a\"b", "a\\b", "a\rb", "a\nb", "a\x01", "a\x7f"};
  for (const char* name : refused) {
    EXPECT_FALSE(IsQuotableName(name, std::string(name).size())) << name;
    char data[256];
    ByteSink sink{data, sizeof data, 0, false};
    AppendFieldPart(sink, BoundaryOf(1, 1).c_str(), name, std::string(name).size(), "v", 1);
    EXPECT_EQ(sink.Length, 0u) << name;
  }
  EXPECT_FALSE(IsQuotableName("", 0));
  EXPECT_FALSE(IsQuotableName(nullptr, 3));
  EXPECT_TRUE(IsQuotableName("prod", 4));
  EXPECT_TRUE(IsQuotableName("minidump-h\xc3\xa9.exe", 14));  // UTF-8 passes as it is
}

TEST(MultipartBodyTest, SinkKeepsWhatFitAndSaysWhenSomethingDidNot) {
  char data[8];
  ByteSink sink{data, sizeof data, 0, false};
  AppendText(sink, "12345");
  AppendText(sink, "6789");  // does not fit: nothing of it is written
  EXPECT_TRUE(sink.Overflowed);
  EXPECT_EQ(std::string(data, sink.Length), "12345");
  AppendText(sink, "6");  // nor anything after
  EXPECT_EQ(sink.Length, 5u);
}

bool ScanFinds(const std::string& boundary, const std::vector<std::string>& chunks) {
  BoundaryScan scan{};
  StartBoundaryScan(scan, boundary.c_str());
  for (const std::string& chunk : chunks) FeedBoundaryScan(scan, chunk.data(), chunk.size());
  return scan.Found;
}

TEST(MultipartBodyTest, ScanFindsTheBoundarySplitAtAnyByte) {
  const std::string boundary = BoundaryOf(0x1111111111111111u, 0x1111111111111112u);
  const std::string content =
      "MDMP\x00\xff" + std::string("orvanthel-111") + "--" + boundary + "tail";
  for (size_t split = 0; split <= content.size(); ++split) {
    EXPECT_TRUE(ScanFinds(boundary, {content.substr(0, split), content.substr(split)})) << split;
  }
  // Byte by byte, too.
  std::vector<std::string> bytes;
  for (char c : content) bytes.emplace_back(1, c);
  EXPECT_TRUE(ScanFinds(boundary, bytes));
}

TEST(MultipartBodyTest, ScanDoesNotFindWhatIsOnlyNearlyTheBoundary) {
  const std::string boundary = BoundaryOf(0x1111111111111111u, 0x1111111111111112u);
  std::string nearly = boundary;
  nearly.back() = '3';
  // Prefixes that overlap, so that a scan that drops a partial match on a
  // mismatch (instead of falling back) would miss the real one after them.
  const std::string overlapping = "orvanthel-1111orvanthel-" + boundary.substr(10);
  EXPECT_FALSE(ScanFinds(boundary, {nearly, nearly.substr(0, 20)}));
  EXPECT_TRUE(ScanFinds(boundary, {overlapping}));
  EXPECT_TRUE(ScanFinds(boundary, {"orvanthel-1111", "orvanthel-" + boundary.substr(10)}));
  EXPECT_FALSE(ScanFinds(boundary, {}));
}

}  // namespace
