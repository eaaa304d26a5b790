/*
 * Keeps a UTF-16 text, preceded by its length, in the buffer of an anonymous pipe.
 * StoreInSecretPipe fills it, HandSecretPipeTo duplicates both ends into another process, and
 * CloseSecretPipe drops this process's own ends. A read empties the pipe, so the reader has to
 * write the text back for the next one.
 */
#include "platform/secret_pipe.h"

namespace {

// Room for the longest URL and its count, so that writing it never waits
// for a reader.
constexpr DWORD kPipeBytes = 16384;

bool WriteAll(HANDLE file, const void* bytes, DWORD count) {
  DWORD written = 0;
  return WriteFile(file, bytes, count, &written, nullptr) && written == count;
}

}  // namespace

bool StoreInSecretPipe(SecretPipe& pipe, const char16_t* text, uint32_t length) {
  // Overwrites the handles without closing them, so a pipe in use goes through CloseSecretPipe
  // first.
  pipe = SecretPipe{};
  // At most (16384 - 4) / 2 = 8190 units; dividing here keeps the multiplication below from
  // overflowing.
  if (length > (kPipeBytes - sizeof length) / sizeof(char16_t)) return false;
  if (!CreatePipe(&pipe.Read, &pipe.Write, nullptr, kPipeBytes)) {
    pipe = SecretPipe{};
    return false;
  }
  if (!WriteAll(pipe.Write, &length, sizeof length) ||
      !WriteAll(pipe.Write, text, length * static_cast<DWORD>(sizeof(char16_t)))) {
    CloseSecretPipe(pipe);
    return false;
  }
  return true;
}

void CloseSecretPipe(SecretPipe& pipe) {
  if (pipe.Read != nullptr) CloseHandle(pipe.Read);
  if (pipe.Write != nullptr) CloseHandle(pipe.Write);
  pipe = SecretPipe{};
}

bool HandSecretPipeTo(const SecretPipe& pipe, HANDLE process, uint64_t& read, uint64_t& write) {
  HANDLE theirRead = nullptr;
  HANDLE theirWrite = nullptr;
  const HANDLE self = GetCurrentProcess();
  if (!DuplicateHandle(self, pipe.Read, process, &theirRead, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return false;
  }
  if (!DuplicateHandle(self, pipe.Write, process, &theirWrite, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    // Closes the first in the other process.
    DuplicateHandle(process, theirRead, nullptr, nullptr, 0, FALSE, DUPLICATE_CLOSE_SOURCE);
    return false;
  }
  // These values mean something only in `process`.
  read = reinterpret_cast<uintptr_t>(theirRead);
  write = reinterpret_cast<uintptr_t>(theirWrite);
  return true;
}
