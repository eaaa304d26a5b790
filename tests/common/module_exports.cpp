#include "common/module_exports.h"

namespace {

// Null when `name` is found and is ordinal `ordinal`; otherwise what failed.
template <typename Function>
const char* Resolve(HMODULE module, const char* name, WORD ordinal, Function& function,
                    const char* notFound, const char* wrongOrdinal) {
  const FARPROC byName = GetProcAddress(module, name);
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(byName));
  if (byName == nullptr) return notFound;
  if (byName != GetProcAddress(module, MAKEINTRESOURCEA(ordinal))) return wrongOrdinal;
  return nullptr;
}

}  // namespace

const char* LoadModuleExports(const wchar_t* path, ModuleExports& exports) {
  exports = ModuleExports{};
  exports.Module = LoadLibraryW(path);
  const HMODULE m = exports.Module;
  if (m == nullptr) return "LoadLibraryW cannot load the module";
  const char* problems[] = {
      Resolve(m, "RegisterExceptionHandler", 1, exports.Register,
              "no export RegisterExceptionHandler", "RegisterExceptionHandler is not ordinal 1"),
      Resolve(m, "UnregisterExceptionHandler", 2, exports.Unregister,
              "no export UnregisterExceptionHandler",
              "UnregisterExceptionHandler is not ordinal 2"),
      Resolve(m, "SetLogFileA", 3, exports.SetLogFileA, "no export SetLogFileA",
              "SetLogFileA is not ordinal 3"),
      Resolve(m, "SetLogFileW", 4, exports.SetLogFileW, "no export SetLogFileW",
              "SetLogFileW is not ordinal 4"),
      Resolve(m, "SetDumpDirectoryA", 5, exports.SetDumpDirectoryA, "no export SetDumpDirectoryA",
              "SetDumpDirectoryA is not ordinal 5"),
      Resolve(m, "SetDumpDirectoryW", 6, exports.SetDumpDirectoryW, "no export SetDumpDirectoryW",
              "SetDumpDirectoryW is not ordinal 6"),
      Resolve(m, "SetMiniDumpType", 7, exports.SetMiniDumpType, "no export SetMiniDumpType",
              "SetMiniDumpType is not ordinal 7"),
      Resolve(m, "SetDumpPolicy", 8, exports.SetDumpPolicy, "no export SetDumpPolicy",
              "SetDumpPolicy is not ordinal 8"),
      Resolve(m, "SetDumpLimits", 9, exports.SetDumpLimits, "no export SetDumpLimits",
              "SetDumpLimits is not ordinal 9"),
      Resolve(m, "SetRecordFormat", 10, exports.SetRecordFormat, "no export SetRecordFormat",
              "SetRecordFormat is not ordinal 10"),
      Resolve(m, "WriteReport", 11, exports.WriteReport, "no export WriteReport",
              "WriteReport is not ordinal 11"),
  };
  for (const char* problem : problems) {
    if (problem != nullptr) return problem;
  }
  if (GetProcAddress(m, MAKEINTRESOURCEA(12)) != nullptr) return "an export at ordinal 12";
  return nullptr;
}
