// The handler's command line for uploading:
//
//   upload --url URL --dumps FOLDER --log FILE [--per-day N] [--delete-sent]
//
// sends what is pending in FOLDER (the dumps whose records are in the crash
// log FILE), prints a line for each report and then "sent=S failed=F
// left=L", and ends: 0 when nothing failed, 1 when something did, 2 for a
// command line it does not take (it then says which option, never the
// URL).
#pragma once

#include <cstddef>

// `arguments` are the command line's after the program's name: "upload", then the options.
int RunUploadCommand(size_t argumentCount, const char16_t* const* arguments);

// True when the process's command line `line` asks for an upload: its
// first argument after the program's name is "upload".
bool IsUploadCommandLine(const char16_t* line);
// Splits `line` (at most kUploadCommandLineCapacity units) and runs it.
constexpr size_t kUploadCommandLineCapacity = 8192;
int RunUploadCommandLine(const char16_t* line);
