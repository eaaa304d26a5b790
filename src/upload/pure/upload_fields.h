// The form fields of an upload: the host's own (its annotations), then the
// ones every report carries so that a server can group and count by them.
//
// Where each name comes from:
//   prod              Breakpad's and Crashpad's product name (Chrome's
//                     crash reports set it); the host's file name unless
//                     the host sets prod itself
//   host_file         ours: the host's executable file name, as in the dump's name
//   exception_code    ours: the exception code, "0x" and 8 upper-case hex digits
//   recorder_version  ours: the recorder's version, e.g. "1.0.0"
// A host field of the same name replaces ours.
#pragma once

#include <cstddef>
#include <cstdint>

// A field: a name and a value, UTF-8, not NUL-terminated.
struct UploadField {
  const char* Name;
  size_t NameLength;
  const char* Value;
  size_t ValueLength;
};

constexpr size_t kMostHostFields = 64;
constexpr size_t kStandardFieldCount = 4;
constexpr size_t kMostUploadFields = kMostHostFields + kStandardFieldCount;

// The values of our fields, kept while the fields point into them.
struct StandardFieldValues {
  char HostFile[260 * 3];
  size_t HostFileLength;
  char Code[11];
};

// Fills `fields` with the host's fields (the first kMostHostFields) and
// ours, and returns how many. `hostName` is UTF-16; a host name that is not
// valid UTF-16 gives no prod and no host_file.
size_t CollectUploadFields(const UploadField* hostFields, size_t hostFieldCount,
                           const char16_t* hostName, size_t hostNameLength, uint32_t code,
                           const char* recorderVersion, StandardFieldValues& values,
                           UploadField (&fields)[kMostUploadFields]);

// UTF-16 to UTF-8; the bytes written, or 0 when `text` holds a lone
// surrogate or the result does not fit.
size_t Utf16ToUtf8(const char16_t* text, size_t length, char* buffer, size_t capacity);
