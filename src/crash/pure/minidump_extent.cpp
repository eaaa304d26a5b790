#include "crash/pure/minidump_extent.h"

namespace {

// The minidump format's constants and offsets (the platform's minidump
// header); every structure is packed, little-endian.
constexpr uint32_t kSignature = 0x504D444D;  // "MDMP"
constexpr uint32_t kVersion = 0xA793;        // the low half of Version
constexpr uint32_t kHeaderSize = 32;
constexpr uint32_t kDirectoryEntrySize = 12;

constexpr uint32_t kThreadListStream = 3;
constexpr uint32_t kModuleListStream = 4;
constexpr uint32_t kMemoryListStream = 5;
constexpr uint32_t kExceptionStream = 6;
constexpr uint32_t kSystemInfoStream = 7;
constexpr uint32_t kThreadExListStream = 8;
constexpr uint32_t kMemory64ListStream = 9;
constexpr uint32_t kUnloadedModuleListStream = 14;

constexpr uint32_t kThreadSize = 48;            // MINIDUMP_THREAD
constexpr uint32_t kThreadStackAt = 32;         // its Stack's DataSize, then Rva
constexpr uint32_t kThreadContextAt = 40;       // its ThreadContext: DataSize, then Rva
constexpr uint32_t kThreadExSize = 64;          // MINIDUMP_THREAD_EX
constexpr uint32_t kThreadBackingStoreAt = 56;  // its BackingStore's DataSize, then Rva
constexpr uint32_t kModuleSize = 108;           // MINIDUMP_MODULE
constexpr uint32_t kModuleNameAt = 20;          // its ModuleNameRva
constexpr uint32_t kModuleCvRecordAt = 76;      // its CvRecord: DataSize, then Rva
constexpr uint32_t kModuleMiscRecordAt = 84;    // its MiscRecord: DataSize, then Rva
constexpr uint32_t kMemoryRangeSize = 16;       // MINIDUMP_MEMORY_DESCRIPTOR
constexpr uint32_t kMemoryRangeAt = 8;          // its DataSize, then Rva
constexpr uint32_t kMemory64RangeSize = 16;     // MINIDUMP_MEMORY_DESCRIPTOR64
constexpr uint32_t kMemory64SizeAt = 8;         // its 64-bit DataSize
constexpr uint32_t kMemory64HeaderSize = 16;    // NumberOfMemoryRanges, BaseRva
constexpr uint32_t kExceptionContextAt = 160;   // MINIDUMP_EXCEPTION_STREAM's ThreadContext
constexpr uint32_t kSystemInfoCsdAt = 24;       // MINIDUMP_SYSTEM_INFO's CSDVersionRva
constexpr uint32_t kUnloadedHeaderSize = 12;    // SizeOfHeader, SizeOfEntry, NumberOfEntries
constexpr uint32_t kUnloadedNameAt = 20;        // MINIDUMP_UNLOADED_MODULE's ModuleNameRva

uint32_t Read32(const unsigned char* at) {
  return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
         (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

uint64_t Read64(const unsigned char* at) {
  return static_cast<uint64_t>(Read32(at)) | (static_cast<uint64_t>(Read32(at + 4)) << 32);
}

struct Scan {
  const MinidumpFile& File;
  unsigned char* Scratch;
  size_t ScratchBytes;
};

// Whether the `length` bytes at `offset` lie within the file; no sum can wrap.
bool Within(const MinidumpFile& file, uint64_t offset, uint64_t length) {
  return offset <= file.Size && length <= file.Size - offset;
}

bool ReadWithin(const MinidumpFile& file, uint64_t offset, void* buffer, uint32_t length) {
  return Within(file, offset, length) && file.Read(file.File, offset, buffer, length);
}

// A location (DataSize, then Rva) at `at`.
bool LocationWithin(const MinidumpFile& file, const unsigned char* at) {
  const uint32_t rva = Read32(at + 4);
  return rva == 0 || Within(file, rva, Read32(at));
}

// A MINIDUMP_STRING: its length in bytes, then the characters.
bool StringWithin(const MinidumpFile& file, uint32_t rva) {
  if (rva == 0) return true;
  unsigned char length[4];
  return ReadWithin(file, rva, length, sizeof length) &&
         Within(file, uint64_t{rva} + sizeof length, Read32(length));
}

// What one entry of a list must reach; `end` carries a running end for the
// lists whose ranges follow each other.
using EntryCheck = bool (*)(const MinidumpFile& file, const unsigned char* entry, uint64_t& end);

bool ThreadWithin(const MinidumpFile& file, const unsigned char* entry, uint64_t&) {
  return LocationWithin(file, entry + kThreadStackAt) &&
         LocationWithin(file, entry + kThreadContextAt);
}

bool ThreadExWithin(const MinidumpFile& file, const unsigned char* entry, uint64_t& end) {
  return ThreadWithin(file, entry, end) && LocationWithin(file, entry + kThreadBackingStoreAt);
}

bool ModuleWithin(const MinidumpFile& file, const unsigned char* entry, uint64_t&) {
  return StringWithin(file, Read32(entry + kModuleNameAt)) &&
         LocationWithin(file, entry + kModuleCvRecordAt) &&
         LocationWithin(file, entry + kModuleMiscRecordAt);
}

bool MemoryRangeWithin(const MinidumpFile& file, const unsigned char* entry, uint64_t&) {
  return LocationWithin(file, entry + kMemoryRangeAt);
}

// The ranges of a full-memory list lie one after the other from its BaseRva.
bool Memory64RangeWithin(const MinidumpFile& file, const unsigned char* entry, uint64_t& end) {
  const uint64_t size = Read64(entry + kMemory64SizeAt);
  if (!Within(file, end, size)) return false;
  end += size;
  return true;
}

// `count` entries of `entrySize` bytes from `offset`, read as many at a time
// as the scratch holds.
bool EntriesWithin(const Scan& scan, uint64_t offset, uint64_t count, uint32_t entrySize,
                   EntryCheck check, uint64_t& end) {
  const uint64_t perPiece = scan.ScratchBytes / entrySize;
  while (count > 0) {
    const uint64_t entries = count < perPiece ? count : perPiece;
    const auto bytes = static_cast<uint32_t>(entries * entrySize);
    if (!ReadWithin(scan.File, offset, scan.Scratch, bytes)) return false;
    for (uint64_t i = 0; i < entries; ++i) {
      if (!check(scan.File, scan.Scratch + i * entrySize, end)) return false;
    }
    offset += bytes;
    count -= entries;
  }
  return true;
}

// A list of a 32-bit count and its entries, as the stream of `size` bytes
// at `rva` holds it.
bool ListWithin(const Scan& scan, uint32_t rva, uint32_t size, uint32_t entrySize,
                EntryCheck check) {
  unsigned char count[4];
  if (size < sizeof count || !ReadWithin(scan.File, rva, count, sizeof count)) return false;
  const uint32_t entries = Read32(count);
  if ((size - sizeof count) / entrySize < entries) return false;
  uint64_t unused = 0;
  return EntriesWithin(scan, uint64_t{rva} + sizeof count, entries, entrySize, check, unused);
}

bool Memory64ListWithin(const Scan& scan, uint32_t rva, uint32_t size) {
  unsigned char header[kMemory64HeaderSize];
  if (size < sizeof header || !ReadWithin(scan.File, rva, header, sizeof header)) return false;
  const uint64_t entries = Read64(header);
  uint64_t end = Read64(header + 8);
  if ((size - sizeof header) / kMemory64RangeSize < entries || end > scan.File.Size) return false;
  return EntriesWithin(scan, uint64_t{rva} + sizeof header, entries, kMemory64RangeSize,
                       Memory64RangeWithin, end);
}

bool UnloadedModulesWithin(const Scan& scan, uint32_t rva, uint32_t size) {
  unsigned char header[kUnloadedHeaderSize];
  if (size < sizeof header || !ReadWithin(scan.File, rva, header, sizeof header)) return false;
  const uint32_t headerSize = Read32(header);
  const uint32_t entrySize = Read32(header + 4);
  const uint32_t entries = Read32(header + 8);
  if (headerSize < sizeof header || headerSize > size || entrySize < kUnloadedNameAt + 4 ||
      (size - headerSize) / entrySize < entries) {
    return false;
  }
  for (uint32_t i = 0; i < entries; ++i) {
    unsigned char name[4];
    const uint64_t at = uint64_t{rva} + headerSize + uint64_t{i} * entrySize + kUnloadedNameAt;
    if (!ReadWithin(scan.File, at, name, sizeof name) || !StringWithin(scan.File, Read32(name))) {
      return false;
    }
  }
  return true;
}

// What a stream of a fixed layout names at `at`: a location (its 8 bytes),
// or else a string (by its 4-byte RVA).
bool FieldWithin(const MinidumpFile& file, uint32_t rva, uint32_t size, uint32_t at,
                 bool location) {
  unsigned char field[8];
  const uint32_t width = location ? 8 : 4;
  if (size < at + width || !ReadWithin(file, uint64_t{rva} + at, field, width)) return false;
  return location ? LocationWithin(file, field) : StringWithin(file, Read32(field));
}

bool StreamWithin(const Scan& scan, uint32_t type, uint32_t size, uint32_t rva) {
  if (!Within(scan.File, rva, size)) return false;
  switch (type) {
    case kThreadListStream:
      return ListWithin(scan, rva, size, kThreadSize, ThreadWithin);
    case kThreadExListStream:
      return ListWithin(scan, rva, size, kThreadExSize, ThreadExWithin);
    case kModuleListStream:
      return ListWithin(scan, rva, size, kModuleSize, ModuleWithin);
    case kMemoryListStream:
      return ListWithin(scan, rva, size, kMemoryRangeSize, MemoryRangeWithin);
    case kMemory64ListStream:
      return Memory64ListWithin(scan, rva, size);
    case kUnloadedModuleListStream:
      return UnloadedModulesWithin(scan, rva, size);
    case kExceptionStream:
      return FieldWithin(scan.File, rva, size, kExceptionContextAt, true);
    case kSystemInfoStream:
      return FieldWithin(scan.File, rva, size, kSystemInfoCsdAt, false);
    default:
      return true;
  }
}

}  // namespace

bool MinidumpIsWhole(const MinidumpFile& file, unsigned char* scratch, size_t scratchBytes) {
  if (scratchBytes < kMinidumpScratchMinimum) return false;
  unsigned char header[kHeaderSize];
  if (!ReadWithin(file, 0, header, sizeof header) || Read32(header) != kSignature ||
      (Read32(header + 4) & 0xFFFF) != kVersion) {
    return false;
  }
  const uint32_t streams = Read32(header + 8);
  const uint32_t directory = Read32(header + 12);
  if (!Within(file, directory, uint64_t{streams} * kDirectoryEntrySize)) return false;
  const Scan scan{file, scratch, scratchBytes};
  for (uint32_t i = 0; i < streams; ++i) {
    unsigned char entry[kDirectoryEntrySize];
    if (!ReadWithin(file, uint64_t{directory} + uint64_t{i} * kDirectoryEntrySize, entry,
                    sizeof entry) ||
        !StreamWithin(scan, Read32(entry), Read32(entry + 4), Read32(entry + 8))) {
      return false;
    }
  }
  return true;
}
