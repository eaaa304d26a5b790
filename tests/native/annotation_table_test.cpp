// The table of annotations: which keys are valid, which pairs the formatters
// take, and the change a setter makes (set, replace in place, remove, the
// full table), each against a plain list of pairs kept here.
#include "crash/pure/annotation_table.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "test_text.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Trusts the count and both lengths as they stand, so use it only on tables whose fields are
// within their limits, not on the torn ones made further down.
Pairs PairsOf(const AnnotationTable& table) {
  Pairs pairs;
  for (uint32_t i = 0; i < table.Count; ++i) {
    const AnnotationPair& pair = table.Pairs[i];
    pairs.emplace_back(std::string(pair.Key, pair.KeyLength),
                       std::string(pair.Value, pair.ValueLength));
  }
  return pairs;
}

// Applies one change as a setter does: from the table into a fresh one (its
// slots full of junk, as a spare copy's are), then back.
bool Change(AnnotationTable& table, const std::string& key, const std::string& value) {
  // An empty value means remove, which needs no room and so is not refused even when the table is
  // full. A refused set returns before anything is written, leaving the table as it was.
  if (!value.empty() && !AnnotationFits(table, key.data(), key.size())) return false;
  auto spare = std::make_unique<AnnotationTable>();
  // With junk in the spare, a count, length or byte in use that ApplyAnnotation failed to write
  // would surface in the comparison instead of passing as a zero.
  std::memset(spare.get(), 0x5A, sizeof *spare);
  ApplyAnnotation(table, *spare, key.data(), key.size(), value.data(), value.size());
  table = *spare;
  return true;
}

// Name becomes part of the test's name, so it must stay unique once its punctuation and spaces
// have turned into underscores.
struct KeyCase {
  const char* Name;
  std::string Key;
  bool Valid;
};

// The three left out of the printable row are the space, the quote and the equals sign, each
// refused by a row of its own. Lengths are tried on both sides of each bound: 0 and 1, 64 and 65.
const KeyCase kKeys[] = {
    {"a word", "release", true},
    {"Sentry's nested form", "sentry[tags][channel]", true},
    {"every printable but the three", "!#$%&'()*+,-./09:;<>?@AZ[\\]^_`az{|}~", true},
    {"one byte", "k", true},
    {"64 bytes", std::string(64, 'k'), true},
    {"empty", "", false},
    {"65 bytes", std::string(65, 'k'), false},
    {"a space", "a b", false},
    {"a quote", "a\"b", false},
    {"an equals sign", "a=b", false},
    {"a tab", "a\tb", false},
    {"a line feed", "a\nb", false},
    {"byte 0x01", "\x01", false},
    {"DEL", "a\x7F", false},
    {"UTF-8", "caf\xC3\xA9", false},
};

class AnnotationKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(AnnotationKeys, AreValidAsTheRuleSays) {
  const auto copy = ExactCopy(GetParam().Key);
  EXPECT_EQ(IsValidAnnotationKey(copy.get(), GetParam().Key.size()), GetParam().Valid);
}

INSTANTIATE_TEST_SUITE_P(Cases, AnnotationKeys, ::testing::ValuesIn(kKeys),
                         [](const ::testing::TestParamInfo<KeyCase>& param) {
                           std::string name;
                           for (const char* c = param.param.Name; *c != '\0'; ++c) {
                             // GoogleTest takes only letters, digits and underscores in these
                             // names. The cast is needed because isalnum is undefined for negative
                             // char values other than EOF.
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           }
                           return name;
                         });

TEST(AnnotationTable, SetReplaceRemoveKeepTheOrder) {
  auto table = std::make_unique<AnnotationTable>();
  *table = AnnotationTable{};
  ASSERT_TRUE(Change(*table, "a", "1"));
  ASSERT_TRUE(Change(*table, "b", "2"));
  ASSERT_TRUE(Change(*table, "c", "3"));
  EXPECT_EQ(PairsOf(*table), (Pairs{{"a", "1"}, {"b", "2"}, {"c", "3"}}));
  ASSERT_TRUE(Change(*table, "b", "two, longer than before"));
  EXPECT_EQ(PairsOf(*table), (Pairs{{"a", "1"}, {"b", "two, longer than before"}, {"c", "3"}}));
  ASSERT_TRUE(Change(*table, "b", "2"));  // shorter again: nothing of the longer is left
  EXPECT_EQ(PairsOf(*table), (Pairs{{"a", "1"}, {"b", "2"}, {"c", "3"}}));
  // Removing closes the gap and keeps the order of the rest, so setting the same key again puts it
  // last and not back in its old place.
  ASSERT_TRUE(Change(*table, "a", ""));
  EXPECT_EQ(PairsOf(*table), (Pairs{{"b", "2"}, {"c", "3"}}));
  ASSERT_TRUE(Change(*table, "a", "again"));
  EXPECT_EQ(PairsOf(*table), (Pairs{{"b", "2"}, {"c", "3"}, {"a", "again"}}));
  // Removing a key that isn't there counts as success and changes nothing.
  ASSERT_TRUE(Change(*table, "missing", ""));
  EXPECT_EQ(PairsOf(*table), (Pairs{{"b", "2"}, {"c", "3"}, {"a", "again"}}));
  // Keys differ by every byte, a prefix included.
  ASSERT_TRUE(Change(*table, "aa", "longer key"));
  // The table now holds b, c, a, aa, so the matches are at 2 and 3. A key that isn't found gives
  // kAnnotationLimit, which is no valid index; "A" shows that case matters.
  EXPECT_EQ(FindAnnotation(*table, "a", 1), 2u);
  EXPECT_EQ(FindAnnotation(*table, "aa", 2), 3u);
  EXPECT_EQ(FindAnnotation(*table, "A", 1), kAnnotationLimit);
}

TEST(AnnotationTable, SixtyFourAtMost) {
  auto table = std::make_unique<AnnotationTable>();
  *table = AnnotationTable{};
  Pairs expected;
  // Values of the greatest length fill each slot to its end, so a copy that ran over or stopped
  // short would spoil a pair compared below.
  for (uint32_t i = 0; i < kAnnotationLimit; ++i) {
    const std::string key = "k" + std::to_string(i);
    const std::string value(kAnnotationValueLimit, static_cast<char>('a' + i % 26));
    ASSERT_TRUE(Change(*table, key, value));
    expected.emplace_back(key, value);
  }
  EXPECT_FALSE(Change(*table, "one-too-many", "x"));
  EXPECT_EQ(PairsOf(*table), expected);
  // A replace and a remove are taken when full, and the freed slot then.
  ASSERT_TRUE(Change(*table, "k10", "replaced"));
  // This must come before the erase below, which moves k10 from index 10 to 9 in the expected
  // list.
  expected[10].second = "replaced";
  ASSERT_TRUE(Change(*table, "k0", ""));
  expected.erase(expected.begin());
  ASSERT_TRUE(Change(*table, "one-too-many", "fits now"));
  expected.emplace_back("one-too-many", "fits now");
  EXPECT_EQ(PairsOf(*table), expected);
}

TEST(AnnotationTable, WellFormedPairsOnly) {
  AnnotationPair pair{};
  // Refills the same pair without clearing it, so bytes of an earlier, longer text remain past the
  // new lengths; the lengths alone say what counts.
  const auto fill = [&pair](const std::string& key, const std::string& value) {
    pair.KeyLength = static_cast<uint32_t>(key.size());
    pair.ValueLength = static_cast<uint32_t>(value.size());
    key.copy(pair.Key, sizeof pair.Key);
    value.copy(pair.Value, sizeof pair.Value);
  };
  fill("release", "1.0");
  EXPECT_TRUE(IsWellFormedPair(pair));
  fill("release", std::string(kAnnotationValueLimit, 'v'));
  EXPECT_TRUE(IsWellFormedPair(pair));
  fill("release", "");
  EXPECT_FALSE(IsWellFormedPair(pair));
  fill("a b", "1.0");
  EXPECT_FALSE(IsWellFormedPair(pair));
  // C0 80 is an overlong encoding of NUL, which UTF-8 forbids.
  fill("release", "\xC0\x80");
  EXPECT_FALSE(IsWellFormedPair(pair));
  // Lengths past the limits, as a torn copy or another process may hold.
  fill("release", "1.0");
  pair.KeyLength = kAnnotationKeyLimit + 1;
  EXPECT_FALSE(IsWellFormedPair(pair));
  // Back to the true length of "release", so that only the value's length can be the reason for
  // the refusals below.
  pair.KeyLength = 7;
  pair.ValueLength = kAnnotationValueLimit + 1;
  EXPECT_FALSE(IsWellFormedPair(pair));
  pair.ValueLength = 0xFFFFFFFF;
  EXPECT_FALSE(IsWellFormedPair(pair));
}

TEST(AnnotationTable, ACountPastTheTableReadsAsFull) {
  auto table = std::make_unique<AnnotationTable>();
  *table = AnnotationTable{};
  // The slots are all zeroed, so the search finds no match in any of them. It must stop at the
  // table's end and report the key as absent, and with no slot counted as free a new key doesn't
  // fit.
  table->Count = 0xFFFFFFFF;
  EXPECT_EQ(PairsInUse(*table), kAnnotationLimit);
  EXPECT_EQ(FindAnnotation(*table, "absent", 6), kAnnotationLimit);
  EXPECT_FALSE(AnnotationFits(*table, "absent", 6));
}

}  // namespace
