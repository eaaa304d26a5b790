// What identifies a loaded module: the TimeDateStamp and SizeOfImage of its
// PE headers (the key a symbol server files its PDB under), read from the
// mapped image itself, and its file name as a record prints it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crash/pure/record_details.h"

struct ImageIdentity {
  uint32_t TimeDateStamp;
  uint32_t SizeOfImage;
};

// Reads the identity from the headers of an image mapped at `image`, of
// which the first `readable` bytes may be read (never a byte more). False
// unless the DOS header says "MZ", its e_lfanew points within the readable
// bytes at "PE\0\0", and the file header and the optional header up to
// SizeOfImage (PE32 or PE32+) lie within them too.
bool ReadImageIdentity(const unsigned char* image, size_t readable, ImageIdentity& identity);

// The last component of `path` (after its last '\' or '/'), at most
// `length` units of it read, as the record prints a module's name: each
// printable ASCII character as it is, any other character as one '?' (a
// surrogate pair is one character; a lone surrogate too), cut to
// kModuleNameCapacity - 1 characters; always NUL-terminated.
void ModuleFileName(char (&name)[kModuleNameCapacity], const char16_t* path, size_t length);
