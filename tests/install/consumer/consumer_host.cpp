// A host linked against the installed import library: it calls the
// exports, sets the report process's handler shipped beside it, raises one
// recorded code, carries on past it with a handler of its own, and checks
// that the log got the record and the folder the dump.
// usage: consumer_host.exe <log file> <dump folder>   (exit 0: all well)
#include ORVANTHEL_PUBLIC_HEADER

#include <cstdio>
#include <string>

namespace {

constexpr DWORD kRecordedCode = 0xE0000001;

// Registered last, so the recorder (registered first) has seen the
// exception by the time this lets the program go on.
LONG CALLBACK ContinueAfterOwnCode(EXCEPTION_POINTERS* pointers) {
  return pointers->ExceptionRecord->ExceptionCode == kRecordedCode ? EXCEPTION_CONTINUE_EXECUTION
                                                                   : EXCEPTION_CONTINUE_SEARCH;
}

std::string ReadFile(const char* path) {
  std::string text;
  if (FILE* f = std::fopen(path, "rb")) {
    char chunk[512];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
    std::fclose(f);
  }
  return text;
}

int CountDumps(const char* folder) {
  WIN32_FIND_DATAA found;
  const std::string pattern = std::string(folder) + "\\minidump-consumer_host.exe-*-0xE0000001.dmp";
  HANDLE search = FindFirstFileA(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  int count = 0;
  do ++count;
  while (FindNextFileA(search, &found));
  FindClose(search);
  return count;
}

int Fail(const char* what) {
  std::fprintf(stderr, "consumer_host: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Fail("usage: consumer_host.exe <log file> <dump folder>");
  const char* log = argv[1];
  const char* dumps = argv[2];

  AddVectoredExceptionHandler(0, ContinueAfterOwnCode);
  SetLogFileA(log);
  SetDumpDirectoryA(dumps);
  SetMiniDumpType(0);
  wchar_t handler[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, handler, MAX_PATH);
  std::wstring path(handler, length);
  path = path.substr(0, path.find_last_of(L'\\') + 1) + ORVANTHEL_HANDLER_FILE_NAME;
  if (SetReportProcessW(path.c_str()) != 1) return Fail("SetReportProcessW refused the handler");
  if (SetReportThread(0) != 1) return Fail("SetReportThread refused its default");
  if (RegisterExceptionHandler() != 1) return Fail("RegisterExceptionHandler did not arm");

  RaiseException(kRecordedCode, 0, 0, nullptr);

  if (UnregisterExceptionHandler() != 1) return Fail("UnregisterExceptionHandler did not disarm");
  if (SetReportProcessA(nullptr) != 1) return Fail("SetReportProcessA(NULL) did not turn it off");
  // The report settings, and a report asked for where no folder exists:
  // it writes nothing and says so.
  if (SetDumpPolicy(0) != 1 || SetDumpLimits(0, 0) != 1 || SetRecordFormat(0) != 1) {
    return Fail("a report setter refused its default");
  }
  SetLogFileW(L"no-such-folder\\consumer.log");
  SetDumpDirectoryW(L"no-such-folder");
  if (WriteReport(kRecordedCode) != 0) return Fail("WriteReport with no folder did not return 0");
  SetLogFileW(nullptr);
  SetDumpDirectoryW(nullptr);

  const std::string record = ReadFile(log);
  if (record.find("  code=e0000001\r\n") == std::string::npos) return Fail("no record in the log");
  if (CountDumps(dumps) != 1) return Fail("not exactly one dump in the dump folder");
  std::printf("consumer_host: record and dump written\n");
  return 0;
}
