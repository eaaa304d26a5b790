// The minidump stream that carries the host's annotations: its type in the
// dump's directory, a user stream's type of our own (above the 0 to 0xFFFF
// that the format reserves, and outside the ranges that Breakpad, 0x4767xxxx,
// and Crashpad, 0x4350xxxx, give theirs), and its layout, little-endian:
//
//   offset 0   uint32  magic, 0x4E41524F (the bytes "ORAN")
//          4   uint32  version, 1
//          8   uint32  the count of pairs that follow
//         12   each pair: uint16 key length (1 to 64), uint16 value length
//              (1 to 1024), the key's bytes (printable ASCII), the value's
//              bytes (UTF-8), with no NUL and no padding
//
// The stream's size in the directory is exactly that of its pairs and header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crash/pure/annotation_table.h"

constexpr uint32_t kAnnotationStreamType = 0x4F520001;  // "OR" and our first stream
constexpr uint32_t kAnnotationStreamMagic = 0x4E41524F;
constexpr uint32_t kAnnotationStreamVersion = 1;
constexpr size_t kAnnotationStreamHeaderBytes = 12;
constexpr size_t kAnnotationStreamPairHeaderBytes = 4;

// A full table at its longest.
constexpr size_t kAnnotationStreamCapacity =
    kAnnotationStreamHeaderBytes + kAnnotationLimit * (kAnnotationStreamPairHeaderBytes +
                                                       kAnnotationKeyLimit + kAnnotationValueLimit);

// Writes the stream of the well-formed pairs of `table` into `buffer`, whole
// pairs only, and returns its size: 0 when not one pair is written (a table
// without pairs has no stream).
size_t BuildAnnotationStream(uint8_t* buffer, size_t capacity, const AnnotationTable& table);
