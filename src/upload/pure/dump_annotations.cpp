#include "upload/pure/dump_annotations.h"

namespace {

constexpr uint32_t kStreamMagic = 0x4E41524F;  // "ORAN"
constexpr uint32_t kStreamVersion = 1;
constexpr size_t kLongestKey = 64;
constexpr size_t kLongestValue = 1024;

uint32_t Read32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint16_t Read16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

bool IsKey(const uint8_t* key, size_t length) {
  if (length == 0 || length > kLongestKey) return false;
  for (size_t i = 0; i < length; ++i) {
    if (key[i] <= ' ' || key[i] > '~' || key[i] == '"' || key[i] == '=') return false;
  }
  return true;
}

bool SameKey(const UploadField& field, const uint8_t* key, size_t length) {
  if (field.NameLength != length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (static_cast<uint8_t>(field.Name[i]) != key[i]) return false;
  }
  return true;
}

}  // namespace

bool IsUtf8WithoutNul(const uint8_t* text, size_t length) {
  for (size_t i = 0; i < length;) {
    const uint8_t lead = text[i];
    if (lead == 0) return false;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t extra = 0;
    uint32_t point = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
      point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      point = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      point = lead & 0x07u;
    } else {
      return false;
    }
    if (length - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((text[i + k] & 0xC0) != 0x80) return false;
      point = point << 6 | (text[i + k] & 0x3Fu);
    }
    if ((extra == 2 && point < 0x800) || (extra == 3 && point < 0x10000) || point > 0x10FFFF ||
        (point >= 0xD800 && point <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

bool ReadDumpHeader(const uint8_t* header, size_t length, uint32_t& streamCount,
                    uint32_t& directoryRva) {
  if (header == nullptr || length < kDumpHeaderBytes || header[0] != 'M' || header[1] != 'D' ||
      header[2] != 'M' || header[3] != 'P') {
    return false;
  }
  streamCount = Read32(header + 8);
  directoryRva = Read32(header + 12);
  return true;
}

bool FindDumpStream(const uint8_t* directory, size_t length, uint32_t count, uint32_t type,
                    uint32_t& rva, uint32_t& size) {
  if (directory == nullptr) return false;
  for (size_t i = 0; i < count && (i + 1) * kDirectoryEntryBytes <= length; ++i) {
    const uint8_t* entry = directory + i * kDirectoryEntryBytes;
    if (Read32(entry) == type) {
      size = Read32(entry + 4);
      rva = Read32(entry + 8);
      return true;
    }
  }
  return false;
}

size_t ReadAnnotationStream(const uint8_t* stream, size_t length,
                            UploadField (&fields)[kMostHostFields]) {
  if (stream == nullptr || length < 12 || length > kLargestAnnotationStream ||
      Read32(stream) != kStreamMagic || Read32(stream + 4) != kStreamVersion) {
    return 0;
  }
  const uint32_t count = Read32(stream + 8);
  if (count == 0 || count > kMostHostFields) return 0;
  size_t at = 12;
  for (uint32_t pair = 0; pair < count; ++pair) {
    if (length - at < 4) return 0;
    const size_t keyLength = Read16(stream + at);
    const size_t valueLength = Read16(stream + at + 2);
    at += 4;
    if (valueLength == 0 || valueLength > kLongestValue || length - at < keyLength + valueLength) {
      return 0;
    }
    const uint8_t* key = stream + at;
    const uint8_t* value = key + keyLength;
    if (!IsKey(key, keyLength) || !IsUtf8WithoutNul(value, valueLength)) return 0;
    for (uint32_t earlier = 0; earlier < pair; ++earlier) {
      if (SameKey(fields[earlier], key, keyLength)) return 0;
    }
    fields[pair] = {reinterpret_cast<const char*>(key), keyLength,
                    reinterpret_cast<const char*>(value), valueLength};
    at += keyLength + valueLength;
  }
  return at == length ? count : 0;
}
