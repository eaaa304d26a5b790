// The Windows calls of the upload's spool: files of the dump folder, the
// clock, memory, output. Thin wrappers in Windows' own types; they decide
// nothing.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

using SpoolFile = HANDLE;

// The folder's entries whose names match `pattern` (a path with a wildcard
// in its last part), one at a time: FindFirstFileW and FindNextFileW.
struct FolderListing {
  HANDLE Find;
  WIN32_FIND_DATAW Entry;
  bool HasEntry;
};
bool StartFolderListing(FolderListing& listing, const char16_t* pattern);
// The current entry's file name (not a folder's); false once there is none.
const char16_t* ListedFileName(const FolderListing& listing);
void NextListedFile(FolderListing& listing);
void EndFolderListing(FolderListing& listing);

// A dump opened to be sent: read access, sharing only reading, so that it
// fails (ERROR_SHARING_VIOLATION) while any process still has the file open
// for writing, and no one may write it while it is open here.
SpoolFile OpenClosedFileForReading(const char16_t* path);
// A small file or a log opened for reading while others may write,
// rename or delete it.
SpoolFile OpenSharedForReading(const char16_t* path);
bool IsOpenSpoolFile(SpoolFile file);
// The file's size; false when it cannot be told.
bool SpoolFileSize(SpoolFile file, uint64_t& size);
bool MoveSpoolFileTo(SpoolFile file, uint64_t offset);
// Reads up to `capacity` bytes; the count read (0 at the end or on failure).
uint32_t ReadSpoolBytes(SpoolFile file, void* buffer, uint32_t capacity);
void CloseSpoolFile(SpoolFile file);

// A file claimed for as long as it is open: created with no sharing and
// deleted when closed, or when the process ends, however it ends. Fails
// while another process holds the same claim.
SpoolFile ClaimFile(const char16_t* path);

// Writes `bytes` into `temporary`, flushes it, then renames it over
// `target` in one step: a reader sees the old file or the new one, never
// a part. The temporary is removed on failure.
bool WriteFileAtomically(const char16_t* temporary, const char16_t* target, const void* bytes,
                         uint32_t count);
bool SpoolFileExists(const char16_t* path);
bool RemoveSpoolFile(const char16_t* path);
// Why the last call failed (GetLastError), for the output.
uint32_t LastSpoolError();

// The UTC clock: seconds since 1970 and the day number (days since
// 1970-01-01) of the same reading, without a 64-bit division.
struct UtcNow {
  uint64_t UnixSeconds;
  uint32_t Day;
};
UtcNow ReadUtcNow();

// 128 bits that differ between calls and processes (not secret: the
// boundary they make is checked against the content anyway).
void ReadVaryingBits(uint64_t& high, uint64_t& low);
uint32_t SpoolProcessId();

// The process heap.
void* AllocateSpoolMemory(size_t bytes);
void ReleaseSpoolMemory(void* memory);

// UTF-16 to UTF-8 into `buffer` (no NUL added); the bytes written, 0 when
// it does not fit or holds a lone surrogate.
uint32_t ConvertToUtf8(const char16_t* text, uint32_t length, char* buffer, uint32_t capacity);

// The handler's upload thread: started once, woken by an auto-reset event;
// it waits for that event or for `host` to end (true for the event).
HANDLE StartUploadThread(LPTHREAD_START_ROUTINE body);
HANDLE CreateUploadEvent();
void WakeUploadThread(HANDLE event);
bool WaitForUploadWork(HANDLE event, HANDLE host);

// The secret that the host keeps in a pipe (its handles `read` and `write`
// here, as handed over): read into `buffer` (its count of units first,
// then the units), put back for the next reader, and both handles closed.
// Never waits: false when the pipe does not hold a whole secret of at most
// `capacity` - 1 units; false, and neither handle closed, when one of them is
// not a pipe's.
bool TakeSecretFromPipe(HANDLE read, HANDLE write, char16_t* buffer, uint32_t capacity,
                        uint32_t& length);
void CloseHandedHandle(HANDLE handle);

// Writes text to the process's standard output, or its standard error.
void WriteToStandardOutput(const char* text, size_t length);
void WriteToStandardError(const char* text, size_t length);
