// The ignore list at every edge, every row of the shared table.
#include "crash/pure/ignore_filter.h"

#include <gtest/gtest.h>

#include "common/ignore_list_cases.h"

namespace {

TEST(IgnoreFilter, EveryEdgeOfTheList) {
  for (const IgnoreListCase& c : kIgnoreListCases) {
    EXPECT_EQ(IsIgnoredExceptionCode(c.Code), c.Ignored)
        << std::hex << std::showbase << c.Code
        << (c.Ignored ? " must be ignored" : " must be recorded");
  }
}

// The single codes that the benchmarks' other forms of the filter list are
// the list's own, each one a row of the table.
TEST(IgnoreFilter, EverySingleCodeIsIgnoredAndInTheTable) {
  for (uint32_t code : kIgnoredSingleCodes) {
    EXPECT_TRUE(IsIgnoredExceptionCode(code)) << std::hex << std::showbase << code;
    bool inTable = false;
    for (const IgnoreListCase& c : kIgnoreListCases) inTable |= c.Code == code && c.Ignored;
    EXPECT_TRUE(inTable) << std::hex << std::showbase << code << " is no ignored row";
  }
}

}  // namespace
