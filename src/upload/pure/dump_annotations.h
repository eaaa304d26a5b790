// The host's annotations, read back from the dump that carries them: the
// recorder writes them into a user stream of type 0x4F520001 (its layout
// in docs/record-and-dump.md), and the upload sends each as a form field.
// The dump is a file anyone may have put in the folder: every length and
// offset is checked against what was read, and a stream that is not whole
// and well-formed gives no field at all.
#pragma once

#include <cstddef>
#include <cstdint>

#include "upload/pure/upload_fields.h"

constexpr uint32_t kAnnotationStreamType = 0x4F520001;
constexpr size_t kDumpHeaderBytes = 32;
constexpr size_t kDirectoryEntryBytes = 12;
// The directory is looked at as far as this many streams.
constexpr uint32_t kMostDumpStreams = 256;
// The stream at its largest: its header and 64 pairs of 64 and 1,024 bytes.
constexpr size_t kLargestAnnotationStream = 12 + 64 * (4 + 64 + 1024);

// The header: "MDMP", then the number of streams and where their
// directory lies. False for anything that is not a minidump's header.
bool ReadDumpHeader(const uint8_t* header, size_t length, uint32_t& streamCount,
                    uint32_t& directoryRva);

// The first stream of `type` in `directory` (`count` entries of 12 bytes,
// `length` bytes read): its offset and size. False when there is none.
bool FindDumpStream(const uint8_t* directory, size_t length, uint32_t count, uint32_t type,
                    uint32_t& rva, uint32_t& size);

// The pairs of an annotation stream as fields pointing into `stream`;
// 0 when the stream is not exactly a header and its pairs, or a pair
// breaks the rules the recorder keeps (a key of 1 to 64 printable ASCII
// characters without space, '"' or '='; a value of 1 to 1,024 bytes of
// UTF-8 without NUL; 1 to 64 pairs; no key twice).
size_t ReadAnnotationStream(const uint8_t* stream, size_t length,
                            UploadField (&fields)[kMostHostFields]);

// True when `text` is well-formed UTF-8 (no overlong form, no surrogate,
// nothing past U+10FFFF) without NUL.
bool IsUtf8WithoutNul(const uint8_t* text, size_t length);
