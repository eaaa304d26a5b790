// A secret (the upload URL) kept outside this process's memory: in the
// buffer of an anonymous pipe of its own, which the system holds, so that
// no dump of this process, written in it or read from another, can hold
// it. Written straight from the caller's text, never copied here; read
// only by the process the pipe's ends are handed to.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

struct SecretPipe {
  HANDLE Read;
  HANDLE Write;
};

// A new pipe holding `length` units of `text` after their count (32 bits);
// false (and no pipe) when the platform refuses.
bool StoreInSecretPipe(SecretPipe& pipe, const char16_t* text, uint32_t length);
void CloseSecretPipe(SecretPipe& pipe);
// Both ends duplicated into `process`, for it to read the secret and put
// it back; the values there, or false.
bool HandSecretPipeTo(const SecretPipe& pipe, HANDLE process, uint64_t& read, uint64_t& write);
