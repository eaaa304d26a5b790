/*
 * Builds the list of form fields: the host's are copied first, then each standard field is added
 * if it has a value and the host has not set its name. The list holds pointers, not text, so the
 * host's fields, `values` and the version string must stay in place until the upload is over.
 * Utf16ToUtf8 supplies the host's name, and its 0 for a failure is what drops the fields built on
 * it.
 */
#include "upload/pure/upload_fields.h"

#include "crash/pure/string_bounds.h"

namespace {

// A field's name has no NUL, so the lengths are compared first and then that many characters, case
// included.
bool SameName(const UploadField& field, const char* name) {
  const size_t length = BoundedLength(name, 64);
  if (field.NameLength != length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (field.Name[i] != name[i]) return false;
  }
  return true;
}

bool HostSets(const UploadField* hostFields, size_t count, const char* name) {
  for (size_t i = 0; i < count; ++i) {
    if (SameName(hostFields[i], name)) return true;
  }
  return false;
}

}  // namespace

size_t Utf16ToUtf8(const char16_t* text, size_t length, char* buffer, size_t capacity) {
  size_t out = 0;
  for (size_t i = 0; i < length; ++i) {
    uint32_t point = text[i];
    if (point >= 0xD800 && point <= 0xDBFF) {
      // The test for the end comes first, so a high surrogate in last place fails without a read
      // past the text.
      if (i + 1 >= length || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return 0;
      // For example D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      point = 0x10000 + ((point - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (point >= 0xDC00 && point <= 0xDFFF) {
      return 0;
    }
    const size_t bytes = point < 0x80 ? 1 : point < 0x800 ? 2 : point < 0x10000 ? 3 : 4;
    // Here `out` is at most the capacity, so the subtraction cannot wrap, and a character is
    // written whole or not at all.
    if (capacity - out < bytes) return 0;
    if (bytes == 1) {
      buffer[out++] = static_cast<char>(point);
    } else {
      // The lead byte's marker: 110, 1110 or 11110 before the top bits.
      static const uint8_t kLead[5] = {0, 0, 0xC0, 0xE0, 0xF0};
      // U+20AC takes three bytes: E0 | 2 = E2, then six bits at a time 82 and AC.
      buffer[out++] = static_cast<char>(kLead[bytes] | (point >> (6 * (bytes - 1))));
      for (size_t k = bytes - 1; k > 0; --k) {
        buffer[out++] = static_cast<char>(0x80 | ((point >> (6 * (k - 1))) & 0x3F));
      }
    }
  }
  return out;
}

size_t CollectUploadFields(const UploadField* hostFields, size_t hostFieldCount,
                           const char16_t* hostName, size_t hostNameLength, uint32_t code,
                           const char* recorderVersion, StandardFieldValues& values,
                           UploadField (&fields)[kMostUploadFields]) {
  size_t count = 0;
  if (hostFields == nullptr) hostFieldCount = 0;
  // The cap leaves room in `fields` for the four standard ones, which are added without a check of
  // their own.
  if (hostFieldCount > kMostHostFields) hostFieldCount = kMostHostFields;
  for (size_t i = 0; i < hostFieldCount; ++i) fields[count++] = hostFields[i];

  values.HostFileLength =
      Utf16ToUtf8(hostName, hostNameLength, values.HostFile, sizeof values.HostFile);
  static const char kHex[] = "0123456789ABCDEF";
  values.Code[0] = '0';
  values.Code[1] = 'x';
  // The highest four bits come first: 0xC0000005 starts with 'C', from a shift of 28.
  for (size_t i = 0; i < 8; ++i) values.Code[2 + i] = kHex[(code >> (28 - 4 * i)) & 0xF];
  values.Code[10] = '\0';

  const struct {
    const char* Name;
    const char* Value;
    size_t ValueLength;
  } standard[kStandardFieldCount] = {
      {"prod", values.HostFile, values.HostFileLength},
      {"host_file", values.HostFile, values.HostFileLength},
      {"exception_code", values.Code, 10},
      {"recorder_version", recorderVersion,
       recorderVersion != nullptr ? BoundedLength(recorderVersion, 64) : 0},
  };
  for (const auto& field : standard) {
    if (field.ValueLength == 0 || HostSets(hostFields, hostFieldCount, field.Name)) continue;
    fields[count++] = {field.Name, BoundedLength(field.Name, 64), field.Value, field.ValueLength};
  }
  return count;
}
