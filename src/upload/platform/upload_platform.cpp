/*
 * Wraps the Windows calls the upload makes for files, pipes, memory, its thread and the clock, and
 * turns their results into plain bools, counts and handles. A file that fails to open is
 * INVALID_HANDLE_VALUE, which IsOpenSpoolFile tests for, whereas the thread and event calls give
 * null on failure. A folder listing is started, then read and advanced in a loop, then ended, with
 * its state in the caller's FolderListing. Nothing is kept here between calls; LastSpoolError
 * reads the thread's last error, so it must be asked before another call replaces it.
 */
#include "upload/platform/upload_platform.h"

namespace {

const wchar_t* AsWide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

// Best effort: a missing handle or a failed write drops the rest silently. The text goes out in
// pieces of at most 65,536 bytes, so that a size_t length fits WriteFile's DWORD: 150,000 bytes go
// as 65,536, 65,536 and 18,928 when each write is whole.
void WriteToHandle(DWORD which, const char* text, size_t length) {
  const HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  while (length > 0) {
    DWORD written = 0;
    const DWORD chunk = length > 0x10000 ? 0x10000 : static_cast<DWORD>(length);
    // A write that succeeds with 0 bytes must also stop here, or the loop would never end.
    if (!WriteFile(handle, text, chunk, &written, nullptr) || written == 0) return;
    text += written;
    length -= written;
  }
}

// Each step can be undone, so different inputs give different results, while a change of one input
// bit spreads over the whole value.
uint64_t Mix(uint64_t value) {
  // splitmix64's finaliser.
  value += 0x9E3779B97F4A7C15u;
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9u;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBu;
  return value ^ (value >> 31);
}

}  // namespace

bool StartFolderListing(FolderListing& listing, const char16_t* pattern) {
  // FindExInfoBasic leaves out the short 8.3 name, so cAlternateFileName in the entry stays empty.
  listing.Find = FindFirstFileExW(AsWide(pattern), FindExInfoBasic, &listing.Entry,
                                  FindExSearchNameMatch, nullptr, 0);
  listing.HasEntry = listing.Find != INVALID_HANDLE_VALUE;
  return listing.HasEntry;
}

const char16_t* ListedFileName(const FolderListing& listing) {
  if (!listing.HasEntry) return nullptr;
  return reinterpret_cast<const char16_t*>(listing.Entry.cFileName);
}

// The end of the folder and a failure look the same: HasEntry turns false. After a failed start
// the handle is not passed on.
void NextListedFile(FolderListing& listing) {
  listing.HasEntry =
      listing.Find != INVALID_HANDLE_VALUE && FindNextFileW(listing.Find, &listing.Entry) != FALSE;
}

void EndFolderListing(FolderListing& listing) {
  // A search handle needs FindClose, not CloseHandle. Resetting Find afterwards makes a second
  // call harmless.
  if (listing.Find != INVALID_HANDLE_VALUE) FindClose(listing.Find);
  listing.Find = INVALID_HANDLE_VALUE;
  listing.HasEntry = false;
}

SpoolFile OpenClosedFileForReading(const char16_t* path) {
  return CreateFileW(AsWide(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

SpoolFile OpenSharedForReading(const char16_t* path) {
  return CreateFileW(AsWide(path), GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool IsOpenSpoolFile(SpoolFile file) { return file != INVALID_HANDLE_VALUE; }

bool SpoolFileSize(SpoolFile file, uint64_t& size) {
  LARGE_INTEGER value{};
  if (!GetFileSizeEx(file, &value) || value.QuadPart < 0) return false;
  size = static_cast<uint64_t>(value.QuadPart);
  return true;
}

// Moving past the end succeeds; it is the next read that then gives 0 bytes.
bool MoveSpoolFileTo(SpoolFile file, uint64_t offset) {
  LARGE_INTEGER distance{};
  distance.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(file, distance, nullptr, FILE_BEGIN) != FALSE;
}

uint32_t ReadSpoolBytes(SpoolFile file, void* buffer, uint32_t capacity) {
  DWORD read = 0;
  if (!ReadFile(file, buffer, capacity, &read, nullptr)) return 0;
  return read;
}

void CloseSpoolFile(SpoolFile file) {
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

// Sharing nothing is what makes a second claim fail. CREATE_ALWAYS lets a file left behind, by a
// power cut say, be claimed again.
SpoolFile ClaimFile(const char16_t* path) {
  return CreateFileW(AsWide(path), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

bool WriteFileAtomically(const char16_t* temporary, const char16_t* target, const void* bytes,
                         uint32_t count) {
  const HANDLE file = CreateFileW(AsWide(temporary), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  // Flushed before the rename, so that the new name does not reach the disk ahead of the bytes it
  // stands for.
  const bool whole = WriteFile(file, bytes, count, &written, nullptr) && written == count &&
                     FlushFileBuffers(file);
  // The file shares nothing, not even deletion, so it must be closed before it can be renamed.
  CloseHandle(file);
  // Without MOVEFILE_COPY_ALLOWED the rename fails across volumes, so both paths must be on the
  // same one.
  if (whole && MoveFileExW(AsWide(temporary), AsWide(target),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  DeleteFileW(AsWide(temporary));
  return false;
}

// A folder of that name counts as well, and a failure to read the attributes counts as absence.
bool SpoolFileExists(const char16_t* path) {
  return GetFileAttributesW(AsWide(path)) != INVALID_FILE_ATTRIBUTES;
}

bool RemoveSpoolFile(const char16_t* path) { return DeleteFileW(AsWide(path)) != FALSE; }

uint32_t LastSpoolError() { return GetLastError(); }

UtcNow ReadUtcNow() {
  SYSTEMTIME time{};
  GetSystemTime(&time);
  // Days from the civil date (as in http_answer.cpp), then the seconds.
  const uint32_t year = time.wMonth <= 2 ? time.wYear - 1u : time.wYear;
  // Years are counted from March, so that a leap day comes last in its year and shifts no other
  // month. 2024-03-01 has era 5, yearOfEra 24 and monthFromMarch 0.
  const uint32_t era = year / 400;
  const uint32_t yearOfEra = year - era * 400;
  const uint32_t monthFromMarch = time.wMonth > 2 ? time.wMonth - 3u : time.wMonth + 9u;
  // (153 * m + 2) / 5 is the number of days before month m counted from March: 0 for March, 31 for
  // April, 61 for May.
  const uint32_t dayOfYear = (153 * monthFromMarch + 2) / 5 + time.wDay - 1;
  const uint32_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 400 years have 146,097 days, and 719,468 days lie between 0000-03-01 and 1970-01-01. For
  // 2024-03-01: 730,485 + 8,766 - 719,468 = 19,783.
  const uint32_t day = era * 146097 + dayOfEra - 719468;
  UtcNow now{};
  now.Day = day;
  // Widened before multiplying: in 32 bits the product would overflow from day 49,711 on, in 2106.
  now.UnixSeconds = static_cast<uint64_t>(day) * 86400 + uint64_t{time.wHour} * 3600 +
                    uint64_t{time.wMinute} * 60 + time.wSecond;
  return now;
}

void ReadVaryingBits(uint64_t& high, uint64_t& low) {
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  FILETIME time{};
  GetSystemTimeAsFileTime(&time);
  const uint64_t stamp = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  // The two ids sit in separate halves, so no two pairs give the same number before mixing.
  const uint64_t ids = (static_cast<uint64_t>(GetCurrentProcessId()) << 32) | GetCurrentThreadId();
  high = Mix(static_cast<uint64_t>(counter.QuadPart) ^ Mix(ids));
  low = Mix(stamp ^ Mix(reinterpret_cast<uintptr_t>(&counter) + GetTickCount64()));
}

uint32_t SpoolProcessId() { return GetCurrentProcessId(); }

void* AllocateSpoolMemory(size_t bytes) { return HeapAlloc(GetProcessHeap(), 0, bytes); }

void ReleaseSpoolMemory(void* memory) {
  if (memory != nullptr) HeapFree(GetProcessHeap(), 0, memory);
}

uint32_t ConvertToUtf8(const char16_t* text, uint32_t length, char* buffer, uint32_t capacity) {
  if (length == 0) return 0;
  const int written =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, AsWide(text), static_cast<int>(length),
                          buffer, static_cast<int>(capacity), nullptr, nullptr);
  return written > 0 ? static_cast<uint32_t>(written) : 0;
}

void WriteToStandardOutput(const char* text, size_t length) {
  WriteToHandle(STD_OUTPUT_HANDLE, text, length);
}

void WriteToStandardError(const char* text, size_t length) {
  WriteToHandle(STD_ERROR_HANDLE, text, length);
}

// The flag makes the 256 KB the stack's reserved size, not its committed part, so everything
// `body` calls must fit in that. `body` gets a null parameter.
HANDLE StartUploadThread(LPTHREAD_START_ROUTINE body) {
  constexpr SIZE_T kUploadThreadStack = SIZE_T{256} * 1024;
  return CreateThread(nullptr, kUploadThreadStack, body, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION,
                      nullptr);
}

// Starts unset. A wake that comes before the wait is kept, but several merge into one, so one wake
// may stand for more than one piece of work.
HANDLE CreateUploadEvent() { return CreateEventW(nullptr, FALSE, FALSE, nullptr); }

void WakeUploadThread(HANDLE event) {
  if (event != nullptr) SetEvent(event);
}

bool WaitForUploadWork(HANDLE event, HANDLE host) {
  const HANDLE waited[] = {event, host};
  // The event comes first because the lowest index wins when both are signalled: pending work is
  // reported before the host's end. A failed wait also gives false.
  return WaitForMultipleObjects(2, waited, FALSE, INFINITE) == WAIT_OBJECT_0;
}

bool TakeSecretFromPipe(HANDLE read, HANDLE write, char16_t* buffer, uint32_t capacity,
                        uint32_t& length) {
  length = 0;
  // Handles that are not a pipe's are none of the host's hand-over (a
  // section changed by a stray write, say): left alone, never closed.
  if (GetFileType(read) != FILE_TYPE_PIPE || GetFileType(write) != FILE_TYPE_PIPE) return false;
  uint32_t count = 0;
  DWORD available = 0;
  DWORD got = 0;
  // Peeking first keeps ReadFile from blocking on an empty pipe. A secret of 5 units needs 4 + 10
  // bytes available and a capacity of at least 6, for the NUL. The 64-bit product keeps a huge
  // count from wrapping: 0x80000003 * 2 would be 6 in 32 bits.
  bool taken = PeekNamedPipe(read, nullptr, 0, nullptr, &available, nullptr) &&
               available >= sizeof count && ReadFile(read, &count, sizeof count, &got, nullptr) &&
               got == sizeof count && count > 0 && count < capacity &&
               available - sizeof count >= uint64_t{count} * 2 &&
               ReadFile(read, buffer, count * 2u, &got, nullptr) && got == count * 2u;
  if (taken) {
    // Back into the pipe, for the handler that may follow this one.
    DWORD written = 0;
    WriteFile(write, &count, sizeof count, &written, nullptr);
    WriteFile(write, buffer, count * 2u, &written, nullptr);
    buffer[count] = u'\0';
    length = count;
  }
  // Past the pipe check both handles are closed whether or not a secret was taken, so the caller
  // must not use them again.
  CloseHandedHandle(read);
  CloseHandedHandle(write);
  return taken;
}

void CloseHandedHandle(HANDLE handle) {
  if (handle != nullptr) CloseHandle(handle);
}
