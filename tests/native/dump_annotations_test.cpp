// The annotations read back from a dump: a minidump's header and directory,
// and the stream's pairs, whole and well-formed or not at all.
#include "upload/pure/dump_annotations.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Lowest byte first, whatever the byte order of the machine: the value 1 becomes 01 00 00 00.
void Put32(Bytes& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
void Put16(Bytes& bytes, uint16_t value) {
  bytes.push_back(static_cast<uint8_t>(value));
  bytes.push_back(static_cast<uint8_t>(value >> 8));
}

// Lays out a stream by hand: 12 bytes of magic, version and count, then for each pair two 16-bit
// lengths, the key and the value, with no NUL or padding. {"a", "b"} alone takes 12 + 4 + 2 = 18
// bytes. The default count stands for the true number of pairs; another value makes the header
// disagree with what follows. A length above 65535 would wrap in its 16 bits.
Bytes Stream(const std::vector<std::pair<std::string, std::string>>& pairs,
             uint32_t count = 0xFFFFFFFF) {
  Bytes bytes;
  Put32(bytes, 0x4E41524F);
  Put32(bytes, 1);
  Put32(bytes, count == 0xFFFFFFFF ? static_cast<uint32_t>(pairs.size()) : count);
  for (const auto& [key, value] : pairs) {
    Put16(bytes, static_cast<uint16_t>(key.size()));
    Put16(bytes, static_cast<uint16_t>(value.size()));
    bytes.insert(bytes.end(), key.begin(), key.end());
    bytes.insert(bytes.end(), value.begin(), value.end());
  }
  return bytes;
}

// A refused stream and one without pairs both come back empty, so a test of refusal can only look
// for emptiness. The strings are built from the lengths given, as the stream holds no NUL to end
// them.
std::vector<std::pair<std::string, std::string>> Read(const Bytes& stream) {
  // An exact heap copy: nothing past it may be read.
  std::vector<uint8_t> copy(stream);
  UploadField fields[kMostHostFields];
  const size_t count = ReadAnnotationStream(copy.data(), copy.size(), fields);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (size_t i = 0; i < count; ++i) {
    pairs.emplace_back(std::string(fields[i].Name, fields[i].NameLength),
                       std::string(fields[i].Value, fields[i].ValueLength));
  }
  return pairs;
}

TEST(DumpAnnotationsTest, ReadsThePairsInTheirOrder) {
  // The last pair has the longest key and value accepted, 64 and 1024 bytes; one byte more of
  // either is refused below. 1024 also needs the upper byte of its length.
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"sentry[release]", "1.2.3"},
      {"sentry[tags][channel]", "beta"},
      {"note", "two\r\nlines \xc3\xa9 \xf0\x9f\x98\x80"},
      {std::string(64, 'k'), std::string(1024, 'v')}};
  EXPECT_EQ(Read(Stream(pairs)), pairs);
  // 64 pairs are the most a stream may hold. The keys are numbered because a repeated key would
  // have the whole stream refused.
  std::vector<std::pair<std::string, std::string>> most;
  for (int i = 0; i < 64; ++i) most.emplace_back("k" + std::to_string(i), "v");
  EXPECT_EQ(Read(Stream(most)).size(), 64u);
}

// What the recorder writes into its dumps reads back pair for pair, a full
// table at its longest too.
TEST(DumpAnnotationsTest, ReadsWhatTheRecorderWrites) {
  const std::vector<std::vector<std::pair<std::string, std::string>>> tables = {
      {{"sentry[release]", "MyApp@1.2.3"}, {"note", "two\r\nlines \xc3\xa9"}},
      [] {
        std::vector<std::pair<std::string, std::string>> full;
        for (int i = 0; i < 64; ++i) {
          // The number keeps the keys distinct and the padding makes each exactly 64 bytes: "0"
          // takes 63 'k's, "63" takes 62.
          std::string key = std::to_string(i);
          full.emplace_back(key + std::string(64 - key.size(), 'k'), std::string(1024, 'v'));
        }
        return full;
      }(),
  };
  for (const auto& pairs : tables) {
    // On the heap, as its text alone comes to 64 * (64 + 1024) = 69632 bytes.
    auto table = std::make_unique<AnnotationTable>();
    *table = AnnotationTable{};
    for (const auto& [key, value] : pairs) {
      AnnotationPair& pair = table->Pairs[table->Count++];
      pair.KeyLength = static_cast<uint32_t>(key.size());
      pair.ValueLength = static_cast<uint32_t>(value.size());
      // copy() writes no NUL and stops at the array's size, so the two lengths set above are what
      // tells where the text ends.
      key.copy(pair.Key, sizeof pair.Key);
      value.copy(pair.Value, sizeof pair.Value);
    }
    Bytes stream(kAnnotationStreamCapacity);
    // Trimmed to the length the recorder returns: the rest of the buffer would count as bytes
    // after the pairs, and the reader refuses those.
    stream.resize(BuildAnnotationStream(stream.data(), stream.size(), *table));
    EXPECT_EQ(Read(stream), pairs);
  }
}

TEST(DumpAnnotationsTest, AStreamThatBreaksARuleGivesNothing) {
  const std::pair<std::string, std::string> good{"a", "b"};
  // One broken rule costs the whole stream, even where the pairs before it are good. The value
  // with a NUL passes its length, 3, since the literal alone would end at the NUL and become a
  // plain "x".
  std::vector<Bytes> broken = {
      Stream({}),                             // no pair
      Stream({good}, 2),                      // a count past the pairs
      Stream({good, {"c", "d"}}, 1),          // bytes after the pairs
      Stream({{"", "b"}}),                    // an empty key
      Stream({{std::string(65, 'k'), "v"}}),  // a key too long
      Stream({{"a b", "v"}}),
      Stream({{"a=b", "v"}}),
      Stream({{"a\"b", "v"}}),
      Stream({{"a\x7f", "v"}}),
      Stream({{"a", ""}}),                      // an empty value
      Stream({{"a", std::string(1025, 'v')}}),  // a value too long
      Stream({{"a", std::string("x\0y", 3)}}),  // a NUL
      Stream({{"a", "\xc0\xaf"}}),              // overlong
      Stream({{"a", "\xe0\x80\xaf"}}),
      Stream({{"a", "\xed\xa0\x80"}}),      // overlong, surrogate
      Stream({{"a", "\xf4\x90\x80\x80"}}),  // past U+10FFFF
      Stream({{"a", "\xc3"}}),              // cut
      Stream({good, good}),                 // a key twice
  };
  std::vector<std::pair<std::string, std::string>> tooMany;
  for (int i = 0; i < 65; ++i) tooMany.emplace_back("k" + std::to_string(i), "v");
  broken.push_back(Stream(tooMany));
  Bytes wrongMagic = Stream({good});
  // Byte 0 belongs to the magic and byte 4 is the low byte of the version, so each of these two
  // streams differs from a good one in a single field.
  wrongMagic[0] = 'X';
  broken.push_back(wrongMagic);
  Bytes wrongVersion = Stream({good});
  wrongVersion[4] = 2;
  broken.push_back(wrongVersion);
  for (size_t i = 0; i < broken.size(); ++i) EXPECT_TRUE(Read(broken[i]).empty()) << i;
  // Cut at any byte.
  const Bytes whole = Stream({good, {"sentry[release]", "1.2.3"}});
  // The whole is 12 + 6 + 24 = 42 bytes. A cut at 18 leaves the first pair complete, yet nothing
  // may come back, because the header still counts two.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    EXPECT_TRUE(Read(Bytes(whole.begin(), whole.begin() + cut)).empty()) << cut;
  }
}

TEST(DumpAnnotationsTest, FindsTheStreamInTheDirectory) {
  Bytes header = {'M', 'D', 'M', 'P'};
  Put32(header, 0xA793);
  Put32(header, 3);
  // Where the directory starts. It is only reported here: the directory below is a separate
  // buffer, handed to FindDumpStream directly.
  Put32(header, 32);
  header.resize(kDumpHeaderBytes, 0);
  uint32_t count = 0, rva = 0;
  ASSERT_TRUE(ReadDumpHeader(header.data(), header.size(), count, rva));
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(rva, 32u);
  header[0] = 'X';
  EXPECT_FALSE(ReadDumpHeader(header.data(), header.size(), count, rva));
  EXPECT_FALSE(ReadDumpHeader(header.data(), 31, count, rva));

  Bytes directory;
  // Entries of 12 bytes: type, size, offset. The one sought comes last, so the search has to step
  // over an unrelated entry and one of zeros.
  for (const auto& [type, size, at] :
       {std::tuple{3u, 100u, 200u}, std::tuple{0u, 0u, 0u}, std::tuple{0x4F520001u, 40u, 900u}}) {
    Put32(directory, type);
    Put32(directory, size);
    Put32(directory, at);
  }
  uint32_t size = 0;
  ASSERT_TRUE(
      FindDumpStream(directory.data(), directory.size(), 3, kAnnotationStreamType, rva, size));
  // The size precedes the offset in an entry, so 900 and 40 would come out exchanged if the two
  // were read in the wrong order.
  EXPECT_EQ(rva, 900u);
  EXPECT_EQ(size, 40u);
  // Not past the entries counted, nor past the bytes read.
  EXPECT_FALSE(
      FindDumpStream(directory.data(), directory.size(), 2, kAnnotationStreamType, rva, size));
  // Three entries take 36 bytes; at 35 the third lacks its last byte and must not be used.
  EXPECT_FALSE(FindDumpStream(directory.data(), 35, 3, kAnnotationStreamType, rva, size));
}

}  // namespace
