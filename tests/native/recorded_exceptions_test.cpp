// The ring of exceptions recorded at their first chance: the most recent of
// a thread, code and address is found; the oldest are pushed out.
#include "crash/pure/recorded_exceptions.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

RecordedException Recorded(uint32_t thread, uint32_t code, uint64_t address, uint16_t millisecond) {
  return RecordedException{thread, code, address, CrashTime{2026, 12, 5, 25, 9, 0, 0, millisecond},
                           0,      true, false,   true};
}

TEST(RecordedExceptions, TheMostRecentMatchOfAllThreeIsFound) {
  auto ring = std::make_unique<RecordedExceptions>();
  EXPECT_EQ(FindRecordedException(*ring, 1, 0xC0000005, 0x401000), nullptr);
  RememberRecordedException(*ring, Recorded(1, 0xC0000005, 0x401000, 1));
  RememberRecordedException(*ring, Recorded(1, 0xC0000005, 0x401000, 2));
  RememberRecordedException(*ring, Recorded(2, 0xC0000005, 0x401000, 3));  // another thread
  RememberRecordedException(*ring, Recorded(1, 0xC0000006, 0x401000, 4));  // another code
  RememberRecordedException(*ring, Recorded(1, 0xC0000005, 0x401004, 5));  // another address
  const RecordedException* found = FindRecordedException(*ring, 1, 0xC0000005, 0x401000);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Time.Milliseconds, 2);
  EXPECT_EQ(FindRecordedException(*ring, 2, 0xC0000005, 0x401000)->Time.Milliseconds, 3);
  EXPECT_EQ(FindRecordedException(*ring, 3, 0xC0000005, 0x401000), nullptr);
  // What the unhandled filter notes in the one it found stays there.
  FindRecordedException(*ring, 1, 0xC0000005, 0x401000)->Dumped = true;
  EXPECT_TRUE(FindRecordedException(*ring, 1, 0xC0000005, 0x401000)->Dumped);
}

TEST(RecordedExceptions, TheOldestArePushedOut) {
  auto ring = std::make_unique<RecordedExceptions>();
  RememberRecordedException(*ring, Recorded(7, 0xE0000001, 0x10, 999));
  for (uint32_t i = 0; i < kRecordedExceptionSlots - 1; ++i) {
    RememberRecordedException(*ring, Recorded(8, 0xE0000002, i, 0));
  }
  EXPECT_NE(FindRecordedException(*ring, 7, 0xE0000001, 0x10), nullptr) << "pushed out too soon";
  RememberRecordedException(*ring, Recorded(8, 0xE0000002, 0xFFFF, 0));
  EXPECT_EQ(FindRecordedException(*ring, 7, 0xE0000001, 0x10), nullptr) << "kept too long";
  EXPECT_NE(FindRecordedException(*ring, 8, 0xE0000002, 1), nullptr);
}

}  // namespace
