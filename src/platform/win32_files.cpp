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
  return CreateFileW(AsWide(path), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool IsOpenFile(PlatformFile file) { return file != INVALID_HANDLE_VALUE; }

void MoveToEnd(PlatformFile file) { SetFilePointer(file, 0, nullptr, FILE_END); }

bool WriteBytes(PlatformFile file, const void* bytes, uint32_t count) {
  DWORD written = 0;
  return WriteFile(file, bytes, count, &written, nullptr) && written == count;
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
