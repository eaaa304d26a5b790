/*
 * Publishes a zeroed buffer in the crash state before filling it in place, so a return on an
 * unreadable path leaves an empty, terminated prefix.
 */
#include "crash/state/process_name_prefix_setup.h"

#include "crash/pure/process_name_prefix.h"
#include "crash/state/crash_state.h"
#include "platform/win32_platform.h"

void ComputeProcessNamePrefix() {
  auto* prefix =
      static_cast<char16_t*>(AllocateMemory(kProcessNamePrefixCapacity * sizeof(char16_t)));
  if (prefix == nullptr) return;
  for (size_t i = 0; i < kProcessNamePrefixCapacity; ++i) prefix[i] = u'\0';
  TheCrashState.ProcessNamePrefix = prefix;

  char16_t path[kExecutablePathCapacity];
  const uint32_t length = ReadExecutablePath(path, kExecutablePathCapacity);
  if (length == 0) return;
  // Older systems fill the whole buffer without a NUL when they cut the path.
  path[length < kExecutablePathCapacity ? length : kExecutablePathCapacity - 1] = u'\0';

  char16_t built[kProcessNamePrefixCapacity];
  BuildProcessNamePrefix(built, path);
  // The copy stops before the NUL, since the zero fill already ends the string: after 5 copied
  // units, prefix[5] is still NUL.
  for (size_t i = 0; i < kProcessNamePrefixCapacity && built[i] != u'\0'; ++i) prefix[i] = built[i];
}
