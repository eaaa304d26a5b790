// The annotations' minidump stream: its bytes written out by hand, a full
// table at its longest filling the capacity, read back by a reader of its
// layout kept here; whole pairs only when it is cut; no stream without pairs.
#include "crash/pure/annotation_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Builds a table directly, without the setter or its checks, so tests can plant malformed pairs.
// Count doubles as the index of the next slot and isn't checked here, so pass at most
// kAnnotationLimit pairs. The lengths recorded are the strings' full sizes while copy stops at the
// end of each array, so strings must stay within the key and value limits.
std::unique_ptr<AnnotationTable> TableOf(const Pairs& pairs) {
  auto table = std::make_unique<AnnotationTable>();
  *table = AnnotationTable{};
  for (const auto& [key, value] : pairs) {
    AnnotationPair& pair = table->Pairs[table->Count++];
    pair.KeyLength = static_cast<uint32_t>(key.size());
    pair.ValueLength = static_cast<uint32_t>(value.size());
    key.copy(pair.Key, sizeof pair.Key);
    value.copy(pair.Value, sizeof pair.Value);
  }
  return table;
}

// Allocates one guard byte past the capacity handed over and expects it to be still 0xEE
// afterwards, which catches a write one byte too far. The result is shrunk to the size returned,
// so an empty vector means no stream was made.
std::vector<uint8_t> Stream(const AnnotationTable& table,
                            size_t capacity = kAnnotationStreamCapacity) {
  std::vector<uint8_t> buffer(capacity + 1, 0xEE);
  const size_t size = BuildAnnotationStream(buffer.data(), capacity, table);
  EXPECT_LE(size, capacity);
  EXPECT_EQ(buffer[capacity], 0xEE);
  buffer.resize(size);
  return buffer;
}

// Reads four bytes, lowest first; the caller makes sure they exist. The top byte is widened before
// its shift because a uint8_t promotes to int, where 0x80 << 24 would not fit.
uint32_t U32(const std::vector<uint8_t>& bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t{bytes[at + 3]} << 24;
}

// The stream's pairs as its layout says, or a failure where it departs.
Pairs Read(const std::vector<uint8_t>& bytes) {
  EXPECT_GE(bytes.size(), kAnnotationStreamHeaderBytes);
  // EXPECT_GE records a failure but goes on, so this return is what keeps the header reads below
  // within the vector.
  if (bytes.size() < kAnnotationStreamHeaderBytes) return {};
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "ORAN");
  EXPECT_EQ(U32(bytes, 4), 1u);
  Pairs pairs;
  size_t at = kAnnotationStreamHeaderBytes;
  for (uint32_t i = 0, count = U32(bytes, 8); i < count; ++i) {
    // The four length bytes must be there before they are read, and after them the key and value
    // together before they are copied.
    if (at + 4 > bytes.size()) {
      ADD_FAILURE() << "pair " << i << " starts past the end";
      return pairs;
    }
    const size_t key = bytes[at] | bytes[at + 1] << 8;
    const size_t value = bytes[at + 2] | bytes[at + 3] << 8;
    at += 4;
    if (at + key + value > bytes.size()) {
      ADD_FAILURE() << "pair " << i << " ends past the end";
      return pairs;
    }
    pairs.emplace_back(std::string(bytes.begin() + at, bytes.begin() + at + key),
                       std::string(bytes.begin() + at + key, bytes.begin() + at + key + value));
    at += key + value;
  }
  // Each pair must end where the next begins, and the last one at the stream's end, so padding or
  // a count that is too small fails here.
  EXPECT_EQ(at, bytes.size()) << "bytes after the last pair";
  return pairs;
}

TEST(AnnotationStream, ReadAsWrittenByHand) {
  const auto table = TableOf({{"k", "v1"}, {"sentry[release]", "caf\xC3\xA9"}});
  // The sizes add up to 43 bytes: 12 of header, 4 + 1 + 2 for the first pair and 4 + 15 + 5 for
  // the second. The lengths count bytes, so the accented letter takes two of the value's five, and
  // no NUL follows either text.
  const std::vector<uint8_t> expected = {
      'O', 'R', 'A', 'N', 1,   0,   0,   0,   2,   0,   0,    0,  // magic, version, count
      1,   0,   2,   0,   'k', 'v', '1',                          // k = v1
      15,  0,   5,   0,   's', 'e', 'n', 't', 'r', 'y', '[',  'r',
      'e', 'l', 'e', 'a', 's', 'e', ']', 'c', 'a', 'f', 0xC3, 0xA9};
  EXPECT_EQ(Stream(*table), expected);
}

TEST(AnnotationStream, AFullTableAtItsLongestFillsTheCapacity) {
  Pairs pairs;
  // The two leading digits make each key distinct and the value's letter changes from pair to
  // pair, so pairs swapped or written twice would differ from the list.
  for (uint32_t i = 0; i < kAnnotationLimit; ++i) {
    std::string key(kAnnotationKeyLimit, 'k');
    key[0] = static_cast<char>('0' + i / 10);
    key[1] = static_cast<char>('0' + i % 10);
    pairs.emplace_back(key, std::string(kAnnotationValueLimit, static_cast<char>('a' + i % 26)));
  }
  const std::vector<uint8_t> stream = Stream(*TableOf(pairs));
  EXPECT_EQ(stream.size(), kAnnotationStreamCapacity);
  EXPECT_EQ(Read(stream), pairs);
}

TEST(AnnotationStream, ACutKeepsWholePairs) {
  const Pairs pairs = {{"a", "1"}, {"bb", "22"}, {"ccc", "333"}};
  const auto table = TableOf(pairs);
  const size_t whole = Stream(*table).size();
  // The pairs take 6, 8 and 10 bytes after the 12 of the header, so the results change at
  // capacities 18, 26 and 36. At 25 only the first pair is kept, and at 17 not even a header is
  // written.
  for (size_t capacity = 0; capacity <= whole; ++capacity) {
    const std::vector<uint8_t> stream = Stream(*table, capacity);
    // As many pairs as fit after the header; none: no stream.
    size_t fits = 0;
    for (size_t used = kAnnotationStreamHeaderBytes; fits < pairs.size(); ++fits) {
      used += 4 + pairs[fits].first.size() + pairs[fits].second.size();
      if (used > capacity) break;
    }
    if (fits == 0) {
      EXPECT_TRUE(stream.empty()) << "capacity " << capacity;
    } else {
      // Read takes the number of pairs from the header, so this also shows that a cut stream
      // counts the pairs it kept and not those of the table.
      EXPECT_EQ(Read(stream), Pairs(pairs.begin(), pairs.begin() + fits))
          << "capacity " << capacity;
    }
  }
}

TEST(AnnotationStream, NoStreamWithoutAWellFormedPair) {
  EXPECT_TRUE(Stream(*TableOf({})).empty());
  // The first key holds a space, and the second value would encode U+110000, one past the last
  // Unicode code point. Only the third pair is left, and the header must count one.
  auto table = TableOf({{"bad key", "1"}, {"ok", "\xF4\x90\x80\x80"}, {"fine", "x"}});
  EXPECT_EQ(Read(Stream(*table)), (Pairs{{"fine", "x"}}));
  table->Pairs[2].ValueLength = kAnnotationValueLimit + 1;  // torn
  EXPECT_TRUE(Stream(*table).empty());
}

}  // namespace
