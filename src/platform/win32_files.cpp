// The files of a report: created, appended to, discarded until whole. Apart
// from the rest of the platform's calls, so that the handler process links
// these alone.
#include "platform/win32_platform.h"

namespace {

LPCWSTR AsWide(const char16_t* text) { return reinterpret_cast<LPCWSTR>(text); }

}  // namespace

PlatformFile OpenOrCreateForAppend(const char16_t* path, bool& existed) {
  const HANDLE file = CreateFileW(AsWide(path), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  existed = file != INVALID_HANDLE_VALUE && GetLastError() == ERROR_ALREADY_EXISTS;
  return file;
}

PlatformFile CreateNewFile(const char16_t* path) {
  // DELETE access, so that the file can be discarded through its handle:
  // nobody can open it meanwhile in a way that keeps it from going.
  // Read access, so that what the dump call wrote can be checked.
  return CreateFileW(AsWide(path), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool IsOpenFile(PlatformFile file) { return file != INVALID_HANDLE_VALUE; }

bool MoveToEnd(PlatformFile file, uint64_t& end) {
  LARGE_INTEGER position{};
  const bool moved = SetFilePointerEx(file, LARGE_INTEGER{}, &position, FILE_END) != FALSE;
  end = static_cast<uint64_t>(position.QuadPart);
  return moved;
}

bool WriteBytes(PlatformFile file, const void* bytes, uint32_t count) {
  DWORD written = 0;
  return WriteFile(file, bytes, count, &written, nullptr) && written == count;
}

bool CutFileTo(PlatformFile file, uint64_t size) {
  FILE_END_OF_FILE_INFO end;
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  return SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end) != FALSE;
}

bool ReadFileSize(PlatformFile file, uint64_t& size) {
  LARGE_INTEGER bytes{};
  const bool read = GetFileSizeEx(file, &bytes) != FALSE;
  size = static_cast<uint64_t>(bytes.QuadPart);
  return read;
}

bool ReadBytesAt(PlatformFile file, uint64_t offset, void* bytes, uint32_t count) {
  // Moved to, then read with no OVERLAPPED: under Wine a read given one
  // posts its completion to the server, a round trip for every read, even on
  // a handle opened for synchronous access; moving and reading ask it
  // nothing.
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  DWORD read = 0;
  return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
         ReadFile(file, bytes, count, &read, nullptr) && read == count;
}

void CloseFile(PlatformFile file) { CloseHandle(file); }

void DiscardOnClose(PlatformFile file) {
  FILE_DISPOSITION_INFO discard;
  discard.DeleteFile = TRUE;
  SetFileInformationByHandle(file, FileDispositionInfo, &discard, sizeof discard);
}

void KeepOnClose(PlatformFile file) {
  FILE_DISPOSITION_INFO keep;
  keep.DeleteFile = FALSE;
  SetFileInformationByHandle(file, FileDispositionInfo, &keep, sizeof keep);
}
