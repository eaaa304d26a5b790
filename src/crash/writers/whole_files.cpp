#include "crash/writers/whole_files.h"

#include "crash/pure/minidump_extent.h"

namespace {

// The pieces in which a written dump is read back; touched only by the
// thread that holds the report guard (in the handler, by its one writer).
// Large enough for the few streams of a dump in a read each, and for a
// full-memory list in a few dozen.
unsigned char ReadBack[1024];

bool ReadDumpBytes(void* file, uint64_t offset, void* buffer, uint32_t length) {
  return ReadBytesAt(static_cast<PlatformFile>(file), offset, buffer, length);
}

}  // namespace

bool AppendWhole(PlatformFile file, bool existed, const char* text, size_t length) {
  uint64_t start = 0;
  if (length == 0 || (existed && !MoveToEnd(file, start))) return false;
  if (WriteBytes(file, text, static_cast<uint32_t>(length))) return true;
  CutFileTo(file, start);
  return false;
}

bool IsWholeDump(PlatformFile file) {
  uint64_t size = 0;
  return ReadFileSize(file, size) &&
         MinidumpIsWhole(MinidumpFile{ReadDumpBytes, file, size}, ReadBack, sizeof ReadBack);
}
