// What the upload tests need of a Windows host:
//   upload_host report MODULE LOG DUMPS CODE...  loads the module, sets the
//       log and the dump folder, and asks for a report of each code
//       (WriteReport); prints "written CODE" for each one written whole
//   upload_host hold PATH READY SECONDS  opens PATH for writing as the
//       recorder's dump writer does (sharing only reading), creates READY,
//       and keeps PATH open for SECONDS
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "common/module_exports.h"

namespace {

int Report(int argc, wchar_t** argv) {
  if (argc < 6) return 2;
  ModuleExports exports{};
  if (const char* failure = LoadModuleExports(argv[2], exports)) {
    std::printf("module: %s\n", failure);
    return 3;
  }
  exports.SetLogFileW(argv[3]);
  exports.SetDumpDirectoryW(argv[4]);
  for (int i = 5; i < argc; ++i) {
    const DWORD code = static_cast<DWORD>(std::wcstoul(argv[i], nullptr, 16));
    if (exports.WriteReport(code) == 1) std::printf("written %08lx\n", code);
    // Each report in a millisecond of its own, so that no two share a name.
    Sleep(2);
  }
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

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 2 && std::wcscmp(argv[1], L"report") == 0) return Report(argc, argv);
  if (argc >= 2 && std::wcscmp(argv[1], L"hold") == 0) return Hold(argc, argv);
  return 2;
}
