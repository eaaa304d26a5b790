// Whether a minidump file reaches as far as its own contents say. A dump cut
// short (a disk that filled while it was written, under a dump call that
// still reported success) has a stream, a memory range, a context or a name
// that runs past the file's end, or no whole header at all.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads `length` bytes of the file at `offset` into `buffer`; false unless
// all of them were read.
using MinidumpReader = bool (*)(void* file, uint64_t offset, void* buffer, uint32_t length);

struct MinidumpFile {
  MinidumpReader Read;
  void* File;     // handed to Read as it is
  uint64_t Size;  // the file's size as its file system has it
};

// The least scratch MinidumpIsWhole works with: one module entry, the
// largest entry it reads whole.
constexpr size_t kMinidumpScratchMinimum = 108;

// True when the file holds a minidump header (signature and version) whose
// stream directory, and every stream listed there, lies within the file,
// and so do the places that the streams of threads, modules, memory, the
// exception and the system name: each thread's stack and context, each
// module's name and debug records, each memory range's bytes, the
// exception's context, the system's service-pack string. A place whose RVA
// is 0 is absent (a stack left out of the dump). Streams of other kinds are
// checked by their directory entry alone. Reads the file in pieces of
// `scratch` (at least kMinidumpScratchMinimum bytes), never more than the
// streams it checks hold.
bool MinidumpIsWhole(const MinidumpFile& file, unsigned char* scratch, size_t scratchBytes);
