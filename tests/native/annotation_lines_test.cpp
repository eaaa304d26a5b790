// The annotations' lines of a record: written out by hand, a full table at
// its longest filling the capacity to its last byte, and every cut ending at
// a line's end.
#include "crash/pure/annotation_lines.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

std::unique_ptr<AnnotationTable> TableOf(
    const std::vector<std::pair<std::string, std::string>>& pairs) {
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

std::string Lines(const AnnotationTable& table, size_t capacity = kAnnotationLinesCapacity) {
  std::string buffer(capacity + 1, '#');  // one byte more, never to be written
  const size_t length = FormatAnnotationLines(buffer.data(), capacity, table);
  EXPECT_LT(length, capacity);
  EXPECT_EQ(buffer[length], '\0');
  EXPECT_EQ(buffer[capacity], '#');
  return buffer.substr(0, length);
}

// 64 pairs of 64-byte keys and 1,024-byte values of which every byte is
// escaped: the longest the lines can be.
std::unique_ptr<AnnotationTable> WidestTable() {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string value;
  while (value.size() < kAnnotationValueLimit) value += "\xF0\x9F\x98\x80";
  for (uint32_t i = 0; i < kAnnotationLimit; ++i) {
    std::string key(kAnnotationKeyLimit, 'k');
    key[0] = static_cast<char>('0' + i / 10);
    key[1] = static_cast<char>('0' + i % 10);
    pairs.emplace_back(key, value);
  }
  return TableOf(pairs);
}

TEST(AnnotationLines, ReadAsWrittenByHand) {
  const auto table = TableOf({{"sentry[release]", "1.2.3"},
                              {"user", "caf\xC3\xA9 \"me\" C:\\x"},
                              {"note", "two\r\nlines\x01"}});
  EXPECT_EQ(Lines(*table),
            "    annotation sentry[release]=\"1.2.3\"\r\n"
            "    annotation user=\"caf\\xc3\\xa9 \\\"me\\\" C:\\\\x\"\r\n"
            "    annotation note=\"two\\x0d\\x0alines\\x01\"\r\n");
  EXPECT_EQ(Lines(*TableOf({})), "");
}

TEST(AnnotationLines, AFullTableAtItsLongestFillsTheCapacity) {
  const auto table = WidestTable();
  const std::string lines = Lines(*table);
  EXPECT_EQ(lines.size(), kAnnotationLinesCapacity - 1);
  EXPECT_EQ(lines.size(), kAnnotationLimit * kAnnotationLineLimit);
  EXPECT_EQ(lines.substr(lines.size() - 2), "\r\n");
}

TEST(AnnotationLines, ACutEndsAtTheEndOfALine) {
  const auto table = TableOf({{"a", "1"}, {"bb", "22"}, {"ccc", "\xC3\xA9"}});
  const std::string whole = Lines(*table);
  for (size_t capacity = 1; capacity <= whole.size() + 1; ++capacity) {
    const std::string cut = Lines(*table, capacity);
    // The longest run of whole lines that leaves room for the NUL.
    size_t expected = 0;
    for (size_t end = whole.find("\r\n"); end != std::string::npos;
         end = whole.find("\r\n", end + 2)) {
      if (end + 2 < capacity) expected = end + 2;
    }
    EXPECT_EQ(cut, whole.substr(0, expected)) << "capacity " << capacity;
  }
  char untouched = '#';
  EXPECT_EQ(FormatAnnotationLines(&untouched, 0, *table), 0u);
  EXPECT_EQ(untouched, '#');
}

TEST(AnnotationLines, PairsThatAreNotWellFormedAreLeftOut) {
  auto table = TableOf({{"good", "1"},
                        {"bad key", "2"},
                        {"bad-value", "\xED\xA0\x80"},
                        {"empty", ""},
                        {"last", "3"}});
  table->Pairs[4].KeyLength = 0xFFFFFFFF;  // torn
  table->Pairs[5] = table->Pairs[0];
  table->Count = 0x7FFFFFFF;  // counts past the table: its 64 slots are read, no more
  const std::string lines = Lines(*table);
  EXPECT_EQ(lines, "    annotation good=\"1\"\r\n    annotation good=\"1\"\r\n");
}

}  // namespace
