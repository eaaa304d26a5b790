// What the upload tests need of a Windows host:
//   upload_host report MODULE LOG DUMPS STEP...  loads the module, sets the
//       log and the dump folder, and takes each step in turn: a code (in
//       hex) asks for a report of it (WriteReport) and prints "written CODE
//       MS" with the milliseconds it took when it was written whole,
//       "not written CODE MS" when it was not;
//       +KEY=VALUE sets an annotation (an empty VALUE removes it), and
//       prints "refused KEY" when it is not taken; format1 sets record
//       format 1
//   upload_host hold PATH READY SECONDS  opens PATH for writing as the
//       recorder's dump writer does (sharing only reading), creates READY,
//       and keeps PATH open for SECONDS
//   upload_host secret MODULE URLFILE LOG DUMPS WIPE [HANDLER]  checks the
//       upload setters' answers, sets the URL of URLFILE (read into this
//       host's heap, wiped after the call when WIPE is 1, kept when 0),
//       then writes a full-memory report in this process and, given
//       HANDLER, one through the handler; prints "written" for each, and
//       "refused: ..." for a setter that answered wrong
//   upload_host handler MODULE LOG DUMPS HANDLER URLFILE STOPFILE STEP...
//       sets the URL of URLFILE (read into the heap, wiped after the call),
//       starts the handler, takes the steps as report does, then keeps
//       running (so that its handler does) until STOPFILE exists, 60 s at
//       most
#include <windows.h>

// dbghelp.h after windows.h, which it needs.
#include <dbghelp.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "common/module_exports.h"
#include "common/utf8_text.h"

namespace {

// One step of a report or handler run: format1, +KEY=VALUE, or a code to
// report, which prints "written CODE MS" (the milliseconds it took) when
// every file was written whole and "not written CODE MS" when not.
void TakeStep(const ModuleExports& exports, const std::wstring& step) {
  if (step == L"format1") {
    if (exports.SetRecordFormat(1) != 1) std::printf("refused format1\n");
    return;
  }
  if (step[0] == L'+') {
    const size_t equals = step.find(L'=');
    const std::string key = Utf8(step.substr(1, equals - 1));
    const std::string value = equals == std::wstring::npos ? "" : Utf8(step.substr(equals + 1));
    if (exports.SetAnnotation(key.c_str(), value.c_str()) != 1) {
      std::printf("refused %s\n", key.c_str());
    }
    return;
  }
  const DWORD code = static_cast<DWORD>(std::wcstoul(step.c_str(), nullptr, 16));
  const ULONGLONG start = GetTickCount64();
  const int written = exports.WriteReport(code);
  std::printf("%s %08lx %llu\n", written == 1 ? "written" : "not written", code,
              static_cast<unsigned long long>(GetTickCount64() - start));
  // Each report in a millisecond of its own, so that no two share a name.
  Sleep(2);
}

int Report(int argc, wchar_t** argv) {
  if (argc < 6) return 2;
  ModuleExports exports{};
  if (const char* failure = LoadModuleExports(argv[2], exports)) {
    std::printf("module: %s\n", failure);
    return 3;
  }
  exports.SetLogFileW(argv[3]);
  exports.SetDumpDirectoryW(argv[4]);
  // Armed, as a host that reports is, so that the dumps go through the
  // recorder's own symbol session.
  if (exports.RegisterExceptionHandler() != 1) std::printf("refused: arming\n");
  for (int i = 5; i < argc; ++i) TakeStep(exports, argv[i]);
  exports.UnregisterExceptionHandler();
  std::fflush(stdout);
  return 0;
}

int Hold(int argc, wchar_t** argv) {
  if (argc < 5) return 2;
  const HANDLE file = CreateFileW(argv[2], GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  const HANDLE ready = CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready == INVALID_HANDLE_VALUE) return 4;
  CloseHandle(ready);
  Sleep(static_cast<DWORD>(std::wcstoul(argv[4], nullptr, 10)) * 1000);
  CloseHandle(file);
  return 0;
}

// The whole of a small file into a heap block of its own, NUL-terminated
// as UTF-16 from its ASCII; null when it cannot be read.
wchar_t* ReadUrlFile(const wchar_t* path, size_t& units) {
  const HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  auto* bytes = static_cast<char*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 4096));
  DWORD read = 0;
  ReadFile(file, bytes, 4095, &read, nullptr);
  CloseHandle(file);
  auto* url = static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 4096 * 2));
  for (DWORD i = 0; i < read; ++i) url[i] = static_cast<wchar_t>(bytes[i]);
  SecureZeroMemory(bytes, 4096);
  HeapFree(GetProcessHeap(), 0, bytes);
  units = read;
  return url;
}

int Secret(int argc, wchar_t** argv) {
  if (argc < 7) return 2;
  ModuleExports exports{};
  if (const char* failure = LoadModuleExports(argv[2], exports)) {
    std::printf("module: %s\n", failure);
    return 3;
  }
  const struct {
    const wchar_t* Url;
    int Answer;
  } urls[] = {
      {nullptr, 1},
      {L"", 1},
      {L"https://crash.example.com/api/7/minidump/?sentry_key=abc", 1},
      {L"http://127.0.0.1:9/upload", 1},
      {L"http://crash.example.com/upload", 0},
      {L"ftp://crash.example.com/upload", 0},
      {L"https://user@crash.example.com/", 0},
      {L"https://crash.example.com/a b", 0},
      {L"https://crash.example.com/#x", 0},
      {nullptr, 1},
  };
  for (const auto& c : urls) {
    if (exports.SetUploadUrlW(c.Url) != c.Answer) {
      std::printf("refused: SetUploadUrlW(%ls) did not answer %d\n", c.Url ? c.Url : L"(null)",
                  c.Answer);
    }
  }
  const struct {
    DWORD PerDay;
    DWORD Flags;
    int Answer;
  } options[] = {{0, 0, 0}, {1001, 0, 0}, {10, 2, 0}, {10, 0x80000000u, 0},
                 {1, 0, 1}, {1000, 1, 1}, {10, 0, 1}};
  for (const auto& c : options) {
    if (exports.SetUploadOptions(c.PerDay, c.Flags) != c.Answer) {
      std::printf("refused: SetUploadOptions(%lu, %lu) did not answer %d\n", c.PerDay, c.Flags,
                  c.Answer);
    }
  }

  // The URL with its key, read from its file into the heap, never on the
  // command line (which every dump holds).
  size_t units = 0;
  wchar_t* url = ReadUrlFile(argv[3], units);
  if (url == nullptr || exports.SetUploadUrlW(url) != 1) std::printf("refused: the key's URL\n");
  if (url != nullptr && std::wcscmp(argv[6], L"1") == 0) {
    SecureZeroMemory(url, 4096 * 2);
    HeapFree(GetProcessHeap(), 0, url);
  }

  exports.SetLogFileW(argv[4]);
  exports.SetDumpDirectoryW(argv[5]);
  exports.SetMiniDumpType(MiniDumpWithFullMemory);
  if (exports.WriteReport(0xE0000301) == 1) std::printf("written in-process\n");
  if (argc >= 8) {
    Sleep(2);
    if (exports.SetReportProcessW(argv[7]) != 1) {
      std::printf("refused: SetReportProcessW\n");
    } else if (exports.WriteReport(0xE0000302) == 1) {
      std::printf("written by the handler\n");
    }
    exports.SetReportProcessW(nullptr);
  }
  std::fflush(stdout);
  return 0;
}

int Handler(int argc, wchar_t** argv) {
  if (argc < 8) return 2;
  ModuleExports exports{};
  if (const char* failure = LoadModuleExports(argv[2], exports)) {
    std::printf("module: %s\n", failure);
    return 3;
  }
  exports.SetLogFileW(argv[3]);
  exports.SetDumpDirectoryW(argv[4]);
  size_t units = 0;
  wchar_t* url = ReadUrlFile(argv[6], units);
  if (url == nullptr || exports.SetUploadUrlW(url) != 1) std::printf("refused: the URL\n");
  if (url != nullptr) {
    SecureZeroMemory(url, 4096 * 2);
    HeapFree(GetProcessHeap(), 0, url);
  }
  if (exports.SetReportProcessW(argv[5]) != 1) std::printf("refused: SetReportProcessW\n");
  for (int i = 8; i < argc; ++i) TakeStep(exports, argv[i]);
  std::fflush(stdout);
  const ULONGLONG start = GetTickCount64();
  while (GetFileAttributesW(argv[7]) == INVALID_FILE_ATTRIBUTES &&
         GetTickCount64() - start < 60000) {
    Sleep(50);
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 2 && std::wcscmp(argv[1], L"report") == 0) return Report(argc, argv);
  if (argc >= 2 && std::wcscmp(argv[1], L"hold") == 0) return Hold(argc, argv);
  if (argc >= 2 && std::wcscmp(argv[1], L"secret") == 0) return Secret(argc, argv);
  if (argc >= 2 && std::wcscmp(argv[1], L"handler") == 0) return Handler(argc, argv);
  return 2;
}
