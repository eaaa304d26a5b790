#include "crash/bounded_format.h"

#include <gtest/gtest.h>

TEST(BoundedFormat, Smoke) {
  char buffer[16];
  EXPECT_EQ(FormatBounded<char>(buffer, sizeof buffer, "%04d|%x", 7, 255u), 7u);
  EXPECT_STREQ(buffer, "0007|ff");
}
