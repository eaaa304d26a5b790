// The annotations from the setter's checks to the report's texts: a run of
// calls on a table, each checked as the setter checks it, against references
// written here (the key rule, a UTF-8 decoder, a list of pairs); then the
// table's lines and stream, at any capacity, against the same texts built
// here; then the same formatters on a table torn past its bounds.
//
// Input: the lines' capacity and the stream's (32 bits each, taken modulo
// their full sizes plus one), then calls until the input ends (200 at
// most): a flag byte (bit 0: a removal, bit 1: tear the table after this
// call and stop), the key's length (a byte, modulo 70) and bytes, the
// value's length (16 bits, modulo 1,100) and bytes. After a tear come two
// lengths and a count (32 bits each), written into the table as they are.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "crash/pure/annotation_lines.h"
#include "crash/pure/annotation_stream.h"
#include "crash/pure/annotation_table.h"
#include "crash/pure/utf8_check.h"
#include "fuzz_input.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

bool ReferenceKey(const std::string& key) {
  if (key.empty() || key.size() > 64) return false;
  for (const char c : key) {
    if (c < '!' || c > '~' || c == '"' || c == '=') return false;
  }
  return true;
}

// Decodes each sequence to its code point and holds that against the
// shortest form's range, the surrogates and the end of Unicode.
bool ReferenceUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<uint8_t>(text[i]);
    int length = 0;
    while (length < 8 && (lead & (0x80 >> length)) != 0) ++length;
    if (length == 0) {
      ++i;
      continue;
    }
    if (length == 1 || length > 4 || i + length > text.size()) return false;
    uint32_t codePoint = lead & (0x7F >> length);
    for (int j = 1; j < length; ++j) {
      const auto next = static_cast<uint8_t>(text[i + j]);
      if ((next & 0xC0) != 0x80) return false;
      codePoint = codePoint << 6 | (next & 0x3F);
    }
    static const uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < kShortest[length] || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

std::string ReferenceLine(const std::string& key, const std::string& value) {
  std::string line = "    annotation " + key + "=\"";
  for (const char c : value) {
    const auto byte = static_cast<uint8_t>(c);
    if (c == '\\' || c == '"') {
      line += '\\';
      line += c;
    } else if (byte >= 0x20 && byte <= 0x7E) {
      line += c;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      line += escape;
    }
  }
  return line + "\"\r\n";
}

void PutLittleEndian(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
}

// The texts of `pairs` cut to `linesCapacity` and `streamCapacity` as the
// formatters promise: whole lines leaving room for the NUL, whole pairs.
std::pair<std::string, std::string> ReferenceTexts(const Pairs& pairs, size_t linesCapacity,
                                                   size_t streamCapacity) {
  std::string lines;
  for (const auto& [key, value] : pairs) {
    const std::string line = ReferenceLine(key, value);
    if (lines.size() + line.size() >= linesCapacity) break;
    lines += line;
  }
  std::string body;
  uint32_t count = 0;
  for (const auto& [key, value] : pairs) {
    const size_t size = 4 + key.size() + value.size();
    if (kAnnotationStreamHeaderBytes + body.size() + size > streamCapacity) break;
    PutLittleEndian(body, static_cast<uint32_t>(key.size()), 2);
    PutLittleEndian(body, static_cast<uint32_t>(value.size()), 2);
    body += key + value;
    ++count;
  }
  std::string stream;
  if (count > 0) {
    stream = "ORAN";
    PutLittleEndian(stream, 1, 4);
    PutLittleEndian(stream, count, 4);
    stream += body;
  }
  return {lines, stream};
}

// The formatters' texts of `table`, each in a heap buffer of exactly its
// capacity, so that AddressSanitizer sees a write past it.
void CheckTexts(const AnnotationTable& table, const Pairs& expected, size_t linesCapacity,
                size_t streamCapacity) {
  const auto [lines, stream] = ReferenceTexts(expected, linesCapacity, streamCapacity);
  const std::unique_ptr<char[]> lineBuffer(new char[linesCapacity > 0 ? linesCapacity : 1]);
  const size_t length = FormatAnnotationLines(lineBuffer.get(), linesCapacity, table);
  if (linesCapacity == 0) {
    FUZZ_CHECK(length == 0);
  } else {
    FUZZ_CHECK(std::string(lineBuffer.get(), length) == lines && lineBuffer[length] == '\0');
  }
  const std::unique_ptr<uint8_t[]> streamBuffer(
      new uint8_t[streamCapacity > 0 ? streamCapacity : 1]);
  const size_t size = BuildAnnotationStream(streamBuffer.get(), streamCapacity, table);
  FUZZ_CHECK(std::string(reinterpret_cast<const char*>(streamBuffer.get()), size) == stream);
}

// The pairs of a table that a formatter must show: the well-formed ones of
// its first 64 slots, as the references judge them.
Pairs WellFormed(const AnnotationTable& table, uint32_t count) {
  Pairs pairs;
  for (uint32_t i = 0; i < count && i < kAnnotationLimit; ++i) {
    const AnnotationPair& pair = table.Pairs[i];
    if (pair.KeyLength > kAnnotationKeyLimit || pair.ValueLength == 0 ||
        pair.ValueLength > kAnnotationValueLimit) {
      continue;
    }
    const std::string key(pair.Key, pair.KeyLength);
    const std::string value(pair.Value, pair.ValueLength);
    if (ReferenceKey(key) && ReferenceUtf8(value)) pairs.emplace_back(key, value);
  }
  return pairs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  const size_t linesCapacity = in.U32() % (kAnnotationLinesCapacity + 1);
  const size_t streamCapacity = in.U32() % (kAnnotationStreamCapacity + 1);
  auto table = std::make_unique<AnnotationTable>();
  auto spare = std::make_unique<AnnotationTable>();
  *table = AnnotationTable{};
  Pairs model;
  bool torn = false;
  for (int call = 0; call < 200 && !in.AtEnd(); ++call) {
    const uint8_t flags = in.Byte();
    const std::string key = ReadUnits<char>(in, in.Byte() % 70, '\0');
    const std::string value =
        (flags & 1) != 0 ? std::string() : ReadUnits<char>(in, in.U16() % 1100, '\0');
    // The setter's checks, each against its reference.
    const bool keyValid = IsValidAnnotationKey(key.data(), key.size());
    FUZZ_CHECK(keyValid == ReferenceKey(key));
    const bool valueValid =
        value.size() <= kAnnotationValueLimit && IsValidUtf8(value.data(), value.size());
    FUZZ_CHECK(valueValid == (value.size() <= kAnnotationValueLimit && ReferenceUtf8(value)));
    if (keyValid && valueValid) {
      size_t at = 0;
      while (at < model.size() && model[at].first != key) ++at;
      const bool fits = AnnotationFits(*table, key.data(), key.size());
      FUZZ_CHECK(fits == (at < model.size() || model.size() < kAnnotationLimit));
      if (value.empty() || fits) {
        ApplyAnnotation(*table, *spare, key.data(), key.size(), value.data(), value.size());
        std::swap(table, spare);
        if (value.empty() && at < model.size()) {
          model.erase(model.begin() + static_cast<ptrdiff_t>(at));
        } else if (!value.empty() && at < model.size()) {
          model[at].second = value;
        } else if (!value.empty()) {
          model.emplace_back(key, value);
        }
      }
    }
    FUZZ_CHECK(table->Count == model.size());
    if ((flags & 2) != 0) {
      torn = true;
      break;
    }
  }
  CheckTexts(*table, model, linesCapacity, streamCapacity);
  if (!torn) return 0;

  // A table as a torn copy or another process may hold it.
  const uint32_t keyLength = in.U32();
  const uint32_t valueLength = in.U32();
  const uint32_t count = in.U32();
  AnnotationPair& pair = table->Pairs[count % kAnnotationLimit];
  pair.KeyLength = keyLength;
  pair.ValueLength = valueLength;
  table->Count = count;
  CheckTexts(*table, WellFormed(*table, count), linesCapacity, streamCapacity);
  return 0;
}
