// The executable-name part of every dump file name ("Host.exe-"), computed
// once from the executable's path when the module is attached.
#pragma once

#include <cstddef>

// Capacity of the prefix and of each half of the split.
constexpr size_t kProcessNamePrefixCapacity = 256;
// Units of the executable path as the platform delivers it.
constexpr size_t kExecutablePathCapacity = 260;

// Splits `path` (at most kExecutablePathCapacity units are read) into the
// base name after the last '\' or '/' (and after any "X:" drive) and the
// extension from the last '.' of that base name on. Returns false when
// either half has 256 units or more; the halves are then empty.
bool SplitExecutablePath(const char16_t* path, char16_t (&baseName)[kProcessNamePrefixCapacity],
                         char16_t (&extension)[kProcessNamePrefixCapacity]);

// Fills `prefix` with base name, extension and a hyphen, cut to 255 units;
// leaves it empty when the path cannot be split.
void BuildProcessNamePrefix(char16_t (&prefix)[kProcessNamePrefixCapacity], const char16_t* path);
