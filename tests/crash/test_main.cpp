// GoogleTest's main, after opening an empty symbol session on this process:
// under Wine that makes each minidump take milliseconds instead of seconds.
#include <windows.h>

#include <dbghelp.h>
#include <gtest/gtest.h>

#include "common/symbol_session.h"

int main(int argc, char** argv) {
  OpenEmptySymbolSession();  // fast dumps under Wine
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  SymCleanup(GetCurrentProcess());
  return result;
}
