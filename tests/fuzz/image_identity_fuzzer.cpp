// ReadImageIdentity and ModuleFileName on any bytes.
//
// Input: the bytes of an image's headers, all of them readable and no more
// (an exact-size heap copy, so AddressSanitizer reports any read beyond).
// The identity read must equal the one a reference reads here with 64-bit
// offsets; the same bytes, read as UTF-16 units, make a path whose file name
// must be the reference's: the last component, printable ASCII kept, every
// other character '?' (a surrogate pair is one character), cut to 255
// characters, NUL-terminated.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "crash/pure/image_identity.h"
#include "fuzz_input.h"

namespace {

uint64_t Read(const uint8_t* data, uint64_t at, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | data[at + static_cast<uint64_t>(i)];
  return value;
}

bool ReferenceIdentity(const uint8_t* data, size_t size, ImageIdentity& identity) {
  if (size < 0x40 || data[0] != 'M' || data[1] != 'Z') return false;
  const uint64_t pe = Read(data, 0x3C, 4);
  if (pe + 24 > size) return false;
  if (std::memcmp(data + pe, "PE\0\0", 4) != 0) return false;
  if (Read(data, pe + 20, 2) < 60 || pe + 24 + 60 > size) return false;
  const uint64_t magic = Read(data, pe + 24, 2);
  if (magic != 0x10B && magic != 0x20B) return false;
  identity.TimeDateStamp = static_cast<uint32_t>(Read(data, pe + 8, 4));
  identity.SizeOfImage = static_cast<uint32_t>(Read(data, pe + 24 + 56, 4));
  return true;
}

std::string ReferenceName(const std::u16string& path) {
  const size_t end = path.find(u'\0') == std::u16string::npos ? path.size() : path.find(u'\0');
  size_t start = 0;
  for (size_t i = 0; i < end; ++i) {
    if (path[i] == u'\\' || path[i] == u'/') start = i + 1;
  }
  std::string name;
  for (size_t i = start; i < end && name.size() < kModuleNameCapacity - 1; ++i) {
    name += path[i] >= 0x20 && path[i] <= 0x7E ? static_cast<char>(path[i]) : '?';
    const bool pair =
        (path[i] & 0xFC00) == 0xD800 && i + 1 < end && (path[i + 1] & 0xFC00) == 0xDC00;
    if (pair) ++i;
  }
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::unique_ptr<unsigned char[]> image(new unsigned char[size == 0 ? 1 : size]);
  if (size > 0) std::memcpy(image.get(), data, size);
  ImageIdentity identity{0xDEADBEEF, 0xDEADBEEF};
  ImageIdentity expected{0xDEADBEEF, 0xDEADBEEF};
  const bool read = ReadImageIdentity(image.get(), size, identity);
  FUZZ_CHECK(read == ReferenceIdentity(data, size, expected));
  FUZZ_CHECK(identity.TimeDateStamp == expected.TimeDateStamp);
  FUZZ_CHECK(identity.SizeOfImage == expected.SizeOfImage);

  std::u16string path(size / 2, u'\0');
  for (size_t i = 0; i < path.size(); ++i) {
    path[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  const std::unique_ptr<char16_t[]> units(new char16_t[path.size() == 0 ? 1 : path.size()]);
  for (size_t i = 0; i < path.size(); ++i) units[i] = path[i];
  char name[kModuleNameCapacity];
  ModuleFileName(name, units.get(), path.size());
  FUZZ_CHECK(std::memchr(name, '\0', kModuleNameCapacity) != nullptr);
  FUZZ_CHECK(std::string(name) == ReferenceName(path));
  return 0;
}
