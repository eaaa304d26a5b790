#include "crash/pure/image_identity.h"

namespace {

constexpr size_t kLfanewAt = 0x3C;
constexpr size_t kFileHeaderSize = 20;
constexpr size_t kTimeDateStampInFileHeader = 4;
constexpr size_t kOptionalHeaderSizeInFileHeader = 16;
constexpr size_t kSizeOfImageInOptionalHeader = 56;  // the same in PE32 and PE32+
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;

// Assembles the value from single bytes, low byte first, so the address needs no alignment.
uint32_t Read16(const unsigned char* at) {
  return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8);
}

uint32_t Read32(const unsigned char* at) { return Read16(at) | (Read16(at + 2) << 16); }

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

bool ReadImageIdentity(const unsigned char* image, size_t readable, ImageIdentity& identity) {
  if (readable < kLfanewAt + 4 || image[0] != 'M' || image[1] != 'Z') return false;
  const uint32_t peAt = Read32(image + kLfanewAt);
  // Everything read lies before `end`; each bound is checked before adding to
  // it, so no sum can wrap.
  const size_t fileHeaderAt = static_cast<size_t>(peAt) + 4;
  // The first test keeps the subtraction from wrapping below zero. The 24 bytes cover the
  // signature and the file header.
  if (peAt > readable || readable - peAt < 4 + kFileHeaderSize) return false;
  const unsigned char* const pe = image + peAt;
  if (pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0) return false;
  const unsigned char* const fileHeader = image + fileHeaderAt;
  const size_t optionalAt = fileHeaderAt + kFileHeaderSize;
  const uint32_t optionalSize = Read16(fileHeader + kOptionalHeaderSizeInFileHeader);
  if (optionalSize < kSizeOfImageInOptionalHeader + 4) return false;
  // The earlier bound left at least optionalAt bytes, so this cannot wrap. With the signature at
  // 128, the optional header starts at 152 and readable must be at least 212.
  if (readable - optionalAt < kSizeOfImageInOptionalHeader + 4) return false;
  const unsigned char* const optional = image + optionalAt;
  const uint32_t magic = Read16(optional);
  if (magic != kPe32Magic && magic != kPe32PlusMagic) return false;
  identity.TimeDateStamp = Read32(fileHeader + kTimeDateStampInFileHeader);
  identity.SizeOfImage = Read32(optional + kSizeOfImageInOptionalHeader);
  return true;
}

void ModuleFileName(char (&name)[kModuleNameCapacity], const char16_t* path, size_t length) {
  size_t start = 0;
  for (size_t i = 0; i < length && path[i] != u'\0'; ++i) {
    if (path[i] == u'\\' || path[i] == u'/') start = i + 1;
  }
  size_t written = 0;
  for (size_t i = start; i < length && path[i] != u'\0' && written < kModuleNameCapacity - 1; ++i) {
    const char16_t unit = path[i];
    name[written++] = unit >= 0x20 && unit <= 0x7E ? static_cast<char>(unit) : '?';
    // A character beyond the BMP takes two units, a surrogate pair: one '?'.
    if (IsHighSurrogate(unit) && i + 1 < length && IsLowSurrogate(path[i + 1])) ++i;
  }
  name[written] = '\0';
}
