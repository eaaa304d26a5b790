// The host's annotations, read back from the dump that carries them: the
// recorder writes them into a user stream of its own (its type and layout
// in crash/pure/annotation_stream.h), and the upload sends each as a form
// field.
// The dump is a file anyone may have put in the folder: every length and
// offset is checked against what was read, and a stream that is not whole
// and well-formed gives no field at all.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crash/pure/annotation_stream.h"
#include "upload/pure/upload_fields.h"

constexpr size_t kDumpHeaderBytes = 32;
constexpr size_t kDirectoryEntryBytes = 12;
// The directory is looked at as far as this many streams.
constexpr uint32_t kMostDumpStreams = 256;

static_assert(kMostHostFields == kAnnotationLimit, "a field for every annotation");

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
// breaks the rules the recorder keeps (a key that IsValidAnnotationKey
// takes; a value of 1 to 1,024 bytes of UTF-8 without NUL; 1 to 64 pairs;
// no key twice).
size_t ReadAnnotationStream(const uint8_t* stream, size_t length,
                            UploadField (&fields)[kMostHostFields]);
