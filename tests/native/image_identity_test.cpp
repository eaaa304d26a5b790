// A module's identity read from its mapped headers, within the bytes that may
// be read and not one more (each image lies in a heap block of exactly its
// readable size, so AddressSanitizer reports any read past it), and its file
// name as a record prints it.
#include "crash/pure/image_identity.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "test_text.h"

namespace {

constexpr uint32_t kStamp = 0x5F1E2D3C;
constexpr uint32_t kSize = 0x0001F000;

void Put16(std::vector<unsigned char>& image, size_t at, uint32_t value) {
  image[at] = static_cast<unsigned char>(value);
  image[at + 1] = static_cast<unsigned char>(value >> 8);
}

void Put32(std::vector<unsigned char>& image, size_t at, uint32_t value) {
  Put16(image, at, value & 0xFFFF);
  Put16(image, at + 2, value >> 16);
}

// The headers of an image: DOS header, e_lfanew at `peAt`, "PE\0\0", the
// file header, and an optional header of the given magic whose SizeOfImage
// is its last field read.
std::vector<unsigned char> Headers(uint32_t peAt, uint16_t magic, uint16_t optionalSize = 0xE0) {
  std::vector<unsigned char> image(peAt + 24 + optionalSize, 0);
  image[0] = 'M';
  image[1] = 'Z';
  Put32(image, 0x3C, peAt);
  image[peAt] = 'P';
  image[peAt + 1] = 'E';
  Put32(image, peAt + 8, kStamp);         // TimeDateStamp
  Put16(image, peAt + 20, optionalSize);  // SizeOfOptionalHeader
  Put16(image, peAt + 24, magic);         // Magic
  Put32(image, peAt + 24 + 56, kSize);    // SizeOfImage
  return image;
}

// Reads the first `readable` bytes of `image`, from a block of exactly
// that size.
bool Read(const std::vector<unsigned char>& image, size_t readable, ImageIdentity& identity) {
  auto block = std::make_unique<unsigned char[]>(readable == 0 ? 1 : readable);
  std::memcpy(block.get(), image.data(), readable);
  return ReadImageIdentity(block.get(), readable, identity);
}

TEST(ImageIdentity, ReadsPe32AndPe32Plus) {
  for (const uint16_t magic : {uint16_t{0x10B}, uint16_t{0x20B}}) {
    const std::vector<unsigned char> image = Headers(0x80, magic);
    ImageIdentity identity{};
    ASSERT_TRUE(Read(image, image.size(), identity)) << std::hex << magic;
    EXPECT_EQ(identity.TimeDateStamp, kStamp);
    EXPECT_EQ(identity.SizeOfImage, kSize);
  }
}

// The last byte read is SizeOfImage's last: the headers end 60 bytes into
// the optional header. One byte fewer readable, and nothing is read.
TEST(ImageIdentity, NeedsEveryByteItReadsAndNoMore) {
  const std::vector<unsigned char> image = Headers(0x80, 0x10B);
  const size_t needed = 0x80 + 24 + 60;
  ImageIdentity identity{};
  EXPECT_TRUE(Read(image, needed, identity));
  for (size_t readable = 0; readable < needed; ++readable) {
    EXPECT_FALSE(Read(image, readable, identity)) << readable << " bytes readable";
  }
}

TEST(ImageIdentity, RefusesWhatIsNoImage) {
  struct Broken {
    const char* Name;
    size_t At;
    unsigned char Byte;
  };
  const Broken broken[] = {
      {"no MZ", 1, 'X'},
      {"no PE", 0x81, 'X'},
      {"PE without its NULs", 0x82, 1},
      {"another magic", 0x80 + 24, 0x0C},
      {"an optional header too short for SizeOfImage", 0x80 + 20, 59},
  };
  for (const Broken& b : broken) {
    std::vector<unsigned char> image = Headers(0x80, 0x10B);
    image[b.At] = b.Byte;
    ImageIdentity identity{};
    EXPECT_FALSE(Read(image, image.size(), identity)) << b.Name;
  }
}

// An e_lfanew past the readable bytes, up to where adding to it would wrap.
TEST(ImageIdentity, AFarOrWrappingLfanewReadsNothingBeyond) {
  for (const uint32_t peAt : {0x1000u, 0xFFFFFFE0u, 0xFFFFFFFFu}) {
    std::vector<unsigned char> image = Headers(0x80, 0x10B);
    Put32(image, 0x3C, peAt);
    ImageIdentity identity{};
    EXPECT_FALSE(Read(image, image.size(), identity)) << std::hex << peAt;
  }
}

struct NameCase {
  const char* Name;
  std::u16string Path;
  std::string Expected;
};

TEST(ModuleFileName, TheLastComponentInPrintableAscii) {
  const NameCase cases[] = {
      {"a device path", u"\\Device\\HarddiskVolume2\\Windows\\System32\\ntdll.dll", "ntdll.dll"},
      {"Wine's form", u"\\??\\Z:\\work\\build\\reports_host.exe", "reports_host.exe"},
      {"a forward slash last", u"C:\\apps/x64/Host.exe", "Host.exe"},
      {"no separator", u"Host.exe", "Host.exe"},
      {"a separator at the end", u"C:\\apps\\", ""},
      {"spaces kept", u"C:\\My Apps\\My Host.exe", "My Host.exe"},
      {"non-ASCII and control characters", u"C:\\caf\u00e9\\na\u00efve\u0001\U0001F600.dll",
       "na?ve??.dll"},
      // A character beyond the BMP is a surrogate pair: one '?', as any
      // other character is one, whatever its units.
      {"characters beyond the BMP", u"C:\\x\\sites_\U0001D11E\U0001F600.dll", "sites_??.dll"},
      {"lone surrogates, each a character",
       u"C:\\x\\a\xD800"
       u"b\xDC00"
       u"c\xDBFF\xD800.dll",
       "a?b?c??.dll"},
      {"a pair reversed is two", u"C:\\x\\\xDC00\xD800.dll", "??.dll"},
      {"cut to the capacity", u"C:\\" + Repeat(u'm', 300),
       std::string(kModuleNameCapacity - 1, 'm')},
      {"a pair counts once towards the capacity",
       u"C:\\" + Repeat(u'm', kModuleNameCapacity - 3) + u"\U0001F600zz",
       std::string(kModuleNameCapacity - 3, 'm') + "?z"},
  };
  for (const NameCase& c : cases) {
    const auto path = ExactCopy(c.Path);
    char name[kModuleNameCapacity];
    ModuleFileName(name, path.get(), c.Path.size());
    EXPECT_EQ(std::string(name), c.Expected) << c.Name;
  }
}

// Only `length` units are read: the name ends there, NUL or not.
TEST(ModuleFileName, ReadsNoUnitBeyondItsLength) {
  const std::u16string path = u"C:\\dir\\module.dll";
  auto block = std::make_unique<char16_t[]>(path.size());
  std::copy(path.begin(), path.end(), block.get());
  char name[kModuleNameCapacity];
  ModuleFileName(name, block.get(), path.size());
  EXPECT_STREQ(name, "module.dll");
  ModuleFileName(name, block.get(), path.size() - 4);
  EXPECT_STREQ(name, "module");
  ModuleFileName(name, block.get(), 0);
  EXPECT_STREQ(name, "");
}

// A length that ends between the two units of a pair ends the name there:
// the unit past it is not read, and the one before is a character alone.
TEST(ModuleFileName, APairCutByTheLengthIsNotReadPast) {
  const std::u16string path = u"C:\\dir\\a\U0001F600";
  const size_t length = path.size() - 1;
  auto block = std::make_unique<char16_t[]>(length);
  std::copy(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(length), block.get());
  char name[kModuleNameCapacity];
  ModuleFileName(name, block.get(), length);
  EXPECT_STREQ(name, "a?");
}

}  // namespace
