/*
 * Splits an executable path by finding the start of its last component, then that component's last
 * dot, and joins the two halves again with a hyphen.
 */
#include "crash/pure/process_name_prefix.h"

#include "crash/pure/bounded_format.h"
#include "crash/pure/string_bounds.h"

namespace {

bool IsSeparator(char16_t unit) { return unit == u'\\' || unit == u'/'; }

// Copies units [begin, end) of `path` into `target`; false when they do not fit.
bool CopyRange(const char16_t* path, size_t begin, size_t end,
               char16_t (&target)[kProcessNamePrefixCapacity]) {
  // The bound is strict because the NUL needs a unit: 255 units fit, 256 do not.
  if (end - begin >= kProcessNamePrefixCapacity) return false;
  for (size_t i = begin; i < end; ++i) target[i - begin] = path[i];
  target[end - begin] = u'\0';
  return true;
}

}  // namespace

bool SplitExecutablePath(const char16_t* path, char16_t (&baseName)[kProcessNamePrefixCapacity],
                         char16_t (&extension)[kProcessNamePrefixCapacity]) {
  baseName[0] = u'\0';
  extension[0] = u'\0';
  const size_t length = BoundedLength(path, kExecutablePathCapacity);

  // Skipping the drive makes "C:Host.exe" give "Host" even though no separator follows the colon.
  size_t baseStart = (length >= 2 && path[1] == u':') ? 2 : 0;
  for (size_t i = baseStart; i < length; ++i) {
    if (IsSeparator(path[i])) baseStart = i + 1;
  }
  // Without a dot the extension stays empty. The scan stops at the base name, so a dot in a
  // directory name is not taken, and "a.b.exe" splits into "a.b" and ".exe".
  size_t extensionStart = length;
  for (size_t i = length; i > baseStart; --i) {
    if (path[i - 1] == u'.') {
      extensionStart = i - 1;
      break;
    }
  }
  if (CopyRange(path, baseStart, extensionStart, baseName) &&
      CopyRange(path, extensionStart, length, extension)) {
    return true;
  }
  // The base name may already be copied when the extension turns out too long, so both are emptied
  // again.
  baseName[0] = u'\0';
  extension[0] = u'\0';
  return false;
}

void BuildProcessNamePrefix(char16_t (&prefix)[kProcessNamePrefixCapacity], const char16_t* path) {
  char16_t baseName[kProcessNamePrefixCapacity];
  char16_t extension[kProcessNamePrefixCapacity];
  prefix[0] = u'\0';
  if (!SplitExecutablePath(path, baseName, extension)) return;
  FormatBounded<char16_t>(prefix, kProcessNamePrefixCapacity, u"%s%s-",
                          static_cast<const char16_t*>(baseName),
                          static_cast<const char16_t*>(extension));
}
