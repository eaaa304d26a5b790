// Whether bytes are UTF-8 as RFC 3629 defines it.
#pragma once

#include <cstddef>

// True when the `length` bytes are whole UTF-8 sequences, each in its
// shortest form (no overlong one), none a UTF-16 surrogate (U+D800 to
// U+DFFF) and none past U+10FFFF.
bool IsValidUtf8(const char* text, size_t length);
