/*
 * Calls the crash callback directly, between creating and deleting the state locks, and expects an
 * ignored code to pass on.
 */
#include "crash/crash_handler.h"
#include "crash/crash_state.h"

#include <gtest/gtest.h>

TEST(CrashHandler, IgnoredCodeContinuesSearch) {
  CreateCrashStateLocks();
  EXCEPTION_RECORD record{};
  record.ExceptionCode = 0xE06D7363;
  CONTEXT context{};
  EXCEPTION_POINTERS pointers{&record, &context};
  EXPECT_EQ(CrashHandlerCallback(&pointers), EXCEPTION_CONTINUE_SEARCH);
  DeleteCrashStateLocks();
}
