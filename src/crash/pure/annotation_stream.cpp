/*
 * Serialises a table's well-formed pairs into a byte stream, low byte first whatever the machine's
 * own order. The pairs go in first, behind room kept for the header, and are counted on the way;
 * the header is written last because it holds that count.
 */
#include "crash/pure/annotation_stream.h"

namespace {

size_t PutU16(uint8_t* buffer, size_t at, uint32_t value) {
  buffer[at] = static_cast<uint8_t>(value);
  buffer[at + 1] = static_cast<uint8_t>(value >> 8);
  return at + 2;
}

size_t PutU32(uint8_t* buffer, size_t at, uint32_t value) {
  return PutU16(buffer, PutU16(buffer, at, value), value >> 16);
}

size_t PutBytes(uint8_t* buffer, size_t at, const char* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) buffer[at + i] = static_cast<uint8_t>(bytes[i]);
  return at + length;
}

}  // namespace

size_t BuildAnnotationStream(uint8_t* buffer, size_t capacity, const AnnotationTable& table) {
  if (capacity < kAnnotationStreamHeaderBytes) return 0;
  size_t at = kAnnotationStreamHeaderBytes;
  uint32_t written = 0;
  const uint32_t count = PairsInUse(table);
  for (uint32_t i = 0; i < count; ++i) {
    const AnnotationPair& pair = table.Pairs[i];
    if (!IsWellFormedPair(pair)) continue;
    const size_t size = kAnnotationStreamPairHeaderBytes + pair.KeyLength + pair.ValueLength;
    // `at` never passes `capacity`, so the subtraction cannot wrap; a 2-byte key with a 5-byte
    // value needs 4 + 2 + 5 = 11 bytes.
    if (size > capacity - at) break;
    at = PutU16(buffer, at, pair.KeyLength);
    at = PutU16(buffer, at, pair.ValueLength);
    at = PutBytes(buffer, at, pair.Key, pair.KeyLength);
    at = PutBytes(buffer, at, pair.Value, pair.ValueLength);
    ++written;
  }
  if (written == 0) return 0;
  size_t header = PutU32(buffer, 0, kAnnotationStreamMagic);
  header = PutU32(buffer, header, kAnnotationStreamVersion);
  PutU32(buffer, header, written);
  return at;
}
