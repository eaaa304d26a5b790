// SplitExecutablePath and BuildProcessNamePrefix against a plain reading of
// the rule, written here with std::u16string.
//
// Input: the path length (16 bits, modulo 261), then its units, any value
// (a NUL ends the path early, as it would for the platform's query; a short
// input repeats its units). A path of 260 units arrives without a NUL, as a
// cut-short query delivers it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "crash/pure/process_name_prefix.h"
#include "fuzz_input.h"

namespace {

struct Split {
  bool Fits;
  std::u16string BaseName;
  std::u16string Extension;
};

// Pass over an "X:" drive; the name follows the last '\' or '/'; the
// extension runs from the name's last '.' to the end; neither half may
// reach 256 units.
Split ReferenceSplit(const std::u16string& path) {
  const std::u16string rest = path.size() >= 2 && path[1] == u':' ? path.substr(2) : path;
  const size_t separator = rest.find_last_of(u"\\/");
  const std::u16string name = separator == std::u16string::npos ? rest : rest.substr(separator + 1);
  const size_t dot = name.rfind(u'.');
  Split split{true, name.substr(0, dot), dot == std::u16string::npos ? u"" : name.substr(dot)};
  if (split.BaseName.size() >= kProcessNamePrefixCapacity ||
      split.Extension.size() >= kProcessNamePrefixCapacity) {
    split = Split{false, u"", u""};
  }
  return split;
}

using Half = char16_t[kProcessNamePrefixCapacity];

// A 256-unit heap block seen as the array the functions take.
Half& AsHalf(const std::unique_ptr<char16_t[]>& block) {
  return *reinterpret_cast<Half*>(block.get());
}

std::u16string Terminated(const Half& buffer) {
  size_t length = 0;
  while (length < kProcessNamePrefixCapacity && buffer[length] != u'\0') ++length;
  FUZZ_CHECK(length < kProcessNamePrefixCapacity);
  return std::u16string(buffer, length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  const size_t length = in.U16() % (kExecutablePathCapacity + 1);
  const std::u16string units = ReadUnits<char16_t>(in, length, u'\0');
  std::unique_ptr<char16_t[]> path(
      new char16_t[length < kExecutablePathCapacity ? length + 1 : length]);
  for (size_t i = 0; i < length; ++i) path[i] = units[i];
  if (length < kExecutablePathCapacity) path[length] = u'\0';

  const Split expected = ReferenceSplit(units.substr(0, units.find(u'\0')));

  const std::unique_ptr<char16_t[]> baseName(new char16_t[kProcessNamePrefixCapacity]);
  const std::unique_ptr<char16_t[]> extension(new char16_t[kProcessNamePrefixCapacity]);
  const bool fits = SplitExecutablePath(path.get(), AsHalf(baseName), AsHalf(extension));
  FUZZ_CHECK(fits == expected.Fits);
  FUZZ_CHECK(Terminated(AsHalf(baseName)) == expected.BaseName);
  FUZZ_CHECK(Terminated(AsHalf(extension)) == expected.Extension);

  const std::unique_ptr<char16_t[]> prefix(new char16_t[kProcessNamePrefixCapacity]);
  BuildProcessNamePrefix(AsHalf(prefix), path.get());
  std::u16string expectedPrefix;
  if (expected.Fits) {
    expectedPrefix = expected.BaseName + expected.Extension + u"-";
    if (expectedPrefix.size() > kProcessNamePrefixCapacity - 1) {
      expectedPrefix.resize(kProcessNamePrefixCapacity - 1);
    }
  }
  FUZZ_CHECK(Terminated(AsHalf(prefix)) == expectedPrefix);
  return 0;
}
