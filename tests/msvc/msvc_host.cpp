// A host as Visual Studio builds it: compiled in MSVC mode, linked by an
// MSVC-style linker with SafeSEH on against the import library, with no C
// runtime of its own (none is at hand here), so it speaks only to KERNEL32.
// It calls the exports, checks what they return, then writes through a null
// pointer: the process ends in that fault, and the driver finds the record
// and the dump it left, with the one annotation that the host set. With
// "unarmed" it disarms before the fault: the same host's end without the
// recorder, for the driver to compare.
//   usage: msvc_host.exe <log file> <dump folder> [unarmed]
//   exit: the fault's when all went well; 11-22 the step that failed
#include ORVANTHEL_PUBLIC_HEADER

namespace {

// The arguments of the command line, split at spaces; quotes are not needed
// by the driver, so they are not understood.
int SplitArguments(wchar_t* line, wchar_t** arguments, int capacity) {
  int count = 0;
  while (*line != L'\0' && count < capacity) {
    while (*line == L' ') *line++ = L'\0';
    if (*line == L'\0') break;
    arguments[count++] = line;
    while (*line != L'\0' && *line != L' ') ++line;
  }
  return count;
}

void Fail(UINT step) { ExitProcess(10 + step); }

}  // namespace

extern "C" void HostEntryPoint() {
  wchar_t* arguments[5] = {};
  const int count = SplitArguments(GetCommandLineW(), arguments, 5);
  if (count != 3 && count != 4) Fail(1);
  // The report settings at their defaults (an unknown value refused), and a
  // report asked for where no folder exists: it writes nothing and says so.
  if (SetDumpPolicy(0) != 1 || SetDumpPolicy(2) != 0) Fail(7);
  if (SetDumpLimits(0, 0) != 1) Fail(8);
  if (SetRecordFormat(0) != 1 || SetRecordFormat(2) != 0) Fail(9);
  SetLogFileW(L"no-such-folder\\host.log");
  SetDumpDirectoryW(L"no-such-folder");
  if (WriteReport(0xE0000001) != 0) Fail(10);
  if (SetAnnotation("sentry[release]", "1.0") != 1 || SetAnnotation("no spaces", "x") != 0) {
    Fail(11);
  }
  // The ANSI setters first, then the UTF-16 ones that replace them: every
  // name of the import library is bound and called.
  SetLogFileA("msvc-host-unused.log");
  SetDumpDirectoryA(".");
  SetLogFileW(arguments[1]);
  SetDumpDirectoryW(arguments[2]);
  SetMiniDumpType(0);
  if (RegisterExceptionHandler() != 1) Fail(2);
  if (UnregisterExceptionHandler() != 1) Fail(3);
  if (UnregisterExceptionHandler() != 0) Fail(4);
  if (RegisterExceptionHandler() != 1) Fail(5);
  if (count == 4 && UnregisterExceptionHandler() != 1) Fail(12);
  *static_cast<volatile int*>(nullptr) = 1;
  Fail(6);
}
