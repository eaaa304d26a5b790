/*
 * Reads a minidump in three steps, from bytes the caller supplies for each: the header gives the
 * directory's place and count, the directory gives a stream's place and size, and the annotation
 * stream gives the fields. Lengths are checked before the bytes they cover are read. The fields
 * point into the stream's bytes instead of copying them, so that buffer must outlive them.
 */
#include "upload/pure/dump_annotations.h"

#include "crash/pure/annotation_table.h"
#include "crash/pure/utf8_check.h"

namespace {

// Built byte by byte, lowest first, so the address needs no alignment: 01 02 00 00 gives 0x201.
uint32_t Read32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint16_t Read16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

// What SetAnnotation takes as a value: UTF-8, and no NUL (its end).
bool IsAnnotationValue(const char* value, size_t length) {
  if (length == 0 || length > kAnnotationValueLimit) return false;
  for (size_t i = 0; i < length; ++i) {
    if (value[i] == '\0') return false;
  }
  return IsValidUtf8(value, length);
}

bool SameKey(const UploadField& field, const char* key, size_t length) {
  if (field.NameLength != length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (field.Name[i] != key[i]) return false;
  }
  return true;
}

}  // namespace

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
  // The count is the dump's own claim, so `length` bounds the search too and an entry cut off at
  // the end is not read. The first entry of the type wins.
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

// All or nothing: one bad pair makes the whole stream give 0, though `fields` may by then hold
// earlier pairs, which must be ignored.
size_t ReadAnnotationStream(const uint8_t* stream, size_t length,
                            UploadField (&fields)[kMostHostFields]) {
  if (stream == nullptr || length < kAnnotationStreamHeaderBytes ||
      length > kAnnotationStreamCapacity || Read32(stream) != kAnnotationStreamMagic ||
      Read32(stream + 4) != kAnnotationStreamVersion) {
    return 0;
  }
  const uint32_t count = Read32(stream + 8);
  // `pair` indexes `fields` below, so kAnnotationLimit must not exceed kMostHostFields.
  if (count == 0 || count > kAnnotationLimit) return 0;
  size_t at = kAnnotationStreamHeaderBytes;
  for (uint32_t pair = 0; pair < count; ++pair) {
    // `at` never passes `length`, so this subtraction cannot wrap.
    if (length - at < kAnnotationStreamPairHeaderBytes) return 0;
    const size_t keyLength = Read16(stream + at);
    const size_t valueLength = Read16(stream + at + 2);
    at += kAnnotationStreamPairHeaderBytes;
    // Two 16-bit lengths add up to at most 131,070, so the sum cannot overflow.
    if (length - at < keyLength + valueLength) return 0;
    const auto* key = reinterpret_cast<const char*>(stream + at);
    const char* value = key + keyLength;
    if (!IsValidAnnotationKey(key, keyLength) || !IsAnnotationValue(value, valueLength)) return 0;
    for (uint32_t earlier = 0; earlier < pair; ++earlier) {
      if (SameKey(fields[earlier], key, keyLength)) return 0;
    }
    fields[pair] = {key, keyLength, value, valueLength};
    at += keyLength + valueLength;
  }
  // Bytes left over after the last pair mean that the count and the content disagree, and the
  // stream is refused.
  return at == length ? count : 0;
}
