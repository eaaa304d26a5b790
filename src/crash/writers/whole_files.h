// A report's files are whole or not there: a record written short is taken
// back, and a dump is checked against its own contents. Shared by this
// process's writers and the report process's handler.
#pragma once

#include <cstddef>

#include "platform/win32_platform.h"

// Appends `length` bytes at the end of `file` (opened for appending; `existed`
// as the open said). A write cut short (a full disk) is taken back to where
// it began, so that the file stays a sequence of whole records and the next
// does not run on from a torn line; where the end cannot be found, nothing is
// written, since the write could land anywhere. True when written whole.
bool AppendWhole(PlatformFile file, bool existed, const char* text, size_t length);

// Whether `file` (a dump, opened with read access) holds all that the dump
// call wrote into it: a dump call may report success for writes that failed
// (Wine's, on a full disk) and leave a file cut short, and only the file
// itself tells. Reads back in a fixed buffer that one writer at a time uses.
bool IsWholeDump(PlatformFile file);
