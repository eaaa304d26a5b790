// GoogleTest's main, after opening a dbghelp symbol session on this process:
// under Wine that makes each minidump take milliseconds instead of a second.
#include <windows.h>

#include <dbghelp.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  SymInitialize(GetCurrentProcess(), nullptr, TRUE);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  SymCleanup(GetCurrentProcess());
  return result;
}
