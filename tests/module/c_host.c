/* A C host that links the import library instead of calling GetProcAddress:
   it compiles only if the public header is valid C, links only if the import
   library carries the decorated __stdcall names, and runs only if those map
   to the module's undecorated exports. It arms the recorder, raises one code,
   continues it in its own handler, and finds the record and the dump; then
   it calls the report settings' exports and SetAnnotation, and asks for a
   report where no folder exists, which writes nothing and says so.

   usage: c_host.exe <log file> <dump directory> */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include ORVANTHEL_PUBLIC_HEADER

#define RAISED_CODE 0xE0C0DE01u

static LONG CALLBACK ContinueRaisedCode(EXCEPTION_POINTERS* pointers) {
  if (pointers->ExceptionRecord->ExceptionCode == RAISED_CODE) return EXCEPTION_CONTINUE_EXECUTION;
  return EXCEPTION_CONTINUE_SEARCH;
}

/* The dumps of RAISED_CODE in `directory`; with `remove`, deletes them. */
static int CountDumps(const wchar_t* directory, int remove) {
  wchar_t pattern[MAX_PATH];
  wchar_t path[MAX_PATH];
  WIN32_FIND_DATAW found;
  HANDLE search;
  int count = 0;
  _snwprintf(pattern, MAX_PATH, L"%ls\\minidump-c_host.exe-*-0xE0C0DE01.dmp", directory);
  pattern[MAX_PATH - 1] = L'\0';
  search = FindFirstFileW(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  do {
    ++count;
    _snwprintf(path, MAX_PATH, L"%ls\\%ls", directory, found.cFileName);
    path[MAX_PATH - 1] = L'\0';
    if (remove) DeleteFileW(path);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return count;
}

static int Check(int condition, const char* what) {
  if (!condition) fprintf(stderr, "FAIL: %s\n", what);
  return condition ? 0 : 1;
}

int wmain(int argc, wchar_t** argv) {
  char log[1024];
  DWORD length = 0;
  HANDLE file;
  int failures = 0;
  if (argc != 3) {
    fprintf(stderr, "usage: c_host.exe <log file> <dump directory>\n");
    return 2;
  }
  CreateDirectoryW(argv[2], NULL);
  DeleteFileW(argv[1]);
  CountDumps(argv[2], 1);
  AddVectoredExceptionHandler(0, ContinueRaisedCode);
  SetLogFileW(argv[1]);
  SetDumpDirectoryW(argv[2]);
  SetMiniDumpType(0);
  failures += Check(RegisterExceptionHandler() == 1, "RegisterExceptionHandler returns 1");
  RaiseException(RAISED_CODE, 0, 0, NULL);
  failures += Check(UnregisterExceptionHandler() == 1, "UnregisterExceptionHandler returns 1");

  file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, NULL);
  failures += Check(file != INVALID_HANDLE_VALUE, "the log file exists");
  if (file != INVALID_HANDLE_VALUE) {
    ReadFile(file, log, sizeof log - 1, &length, NULL);
    CloseHandle(file);
  }
  log[length] = '\0';
  failures += Check(strstr(log, "code=e0c0de01\r\n") != NULL, "the log holds the record");
  /* eax on x86, rax on x64: the record of the host's own architecture. */
  failures += Check(strstr(log, sizeof(void*) == 8 ? "\r\n    rax=" : "\r\n    eax=") != NULL,
                    "the record has its register line");
  failures += Check(CountDumps(argv[2], 0) == 1, "the dump directory holds one dump");
  failures += Check(SetDumpPolicy(0) == 1 && SetDumpPolicy(2) == 0, "SetDumpPolicy");
  failures += Check(SetDumpLimits(0, 0) == 1, "SetDumpLimits");
  failures += Check(SetRecordFormat(0) == 1 && SetRecordFormat(2) == 0, "SetRecordFormat");
  failures +=
      Check(SetAnnotation("sentry[release]", "1.0") == 1 &&
                SetAnnotation("sentry[release]", NULL) == 1 && SetAnnotation("no spaces", "x") == 0,
            "SetAnnotation");
  SetLogFileW(L"no-such-folder\\c-host.log");
  SetDumpDirectoryW(L"no-such-folder");
  failures += Check(WriteReport(RAISED_CODE) == 0, "WriteReport with no folder returns 0");
  failures += Check(CountDumps(argv[2], 0) == 1, "WriteReport wrote no dump elsewhere");
  printf("%s", log);
  return failures == 0 ? 0 : 1;
}
