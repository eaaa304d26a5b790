/*
 * Builds a dump file's path from folder, prefix, time, process id and exception code, with "."
 * standing in for a null folder and nothing for a null prefix.
 */
#include "crash/pure/dump_file_name.h"

#include "crash/pure/bounded_format.h"
#include "crash/pure/string_bounds.h"

const char16_t kDumpFileNameFormat[] = u"%s\\minidump-%s%04d%02d%02d%02d%02d%02d%03d-%d-0x%08X.dmp";

bool BuildDumpFileName(char16_t (&buffer)[kDumpFileNameCapacity], const char16_t* directory,
                       const char16_t* prefix, const CrashTime& time, uint32_t processId,
                       uint32_t exceptionCode) {
  const char16_t* const folder = directory != nullptr ? directory : u".";
  FormatBounded<char16_t>(buffer, kDumpFileNameCapacity, kDumpFileNameFormat, folder,
                          prefix != nullptr ? prefix : u"", time.Year, time.Month, time.Day,
                          time.Hour, time.Minute, time.Second, time.Milliseconds,
                          static_cast<int32_t>(processId), exceptionCode);
  // The text must reach past the folder and its backslash: for a folder of 4 units it must be
  // longer than 5. A folder that fills the buffer leaves no name and gives false.
  const size_t folderLength = BoundedLength(folder, kDumpFileNameCapacity);
  return BoundedLength(buffer, kDumpFileNameCapacity) > folderLength + 1;
}
