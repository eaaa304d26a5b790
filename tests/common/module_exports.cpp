#include "common/module_exports.h"

namespace {

// Null when `name` is found and is ordinal `ordinal`; otherwise what failed.
template <typename Function>
const char* Resolve(HMODULE module, const char* name, WORD ordinal, Function& function,
                    const char* notFound, const char* wrongOrdinal) {
  const FARPROC byName = GetProcAddress(module, name);
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(byName));
  if (byName == nullptr) return notFound;
  // GetProcAddress takes an ordinal in the low word of its name pointer, which MAKEINTRESOURCEA
  // builds.
  if (byName != GetProcAddress(module, MAKEINTRESOURCEA(ordinal))) return wrongOrdinal;
  return nullptr;
}

// The ordinals rise through the list (cmake/exports.cmake checks it), so the
// last line's is the highest; one left out between is held, and empty.
constexpr WORD kOrdinals[] = {
#define ORVANTHEL_EXPORT(name, ordinal, argumentBytes) ordinal,
#include "module_export_list.h"
#undef ORVANTHEL_EXPORT
};
constexpr WORD kLastOrdinal = kOrdinals[sizeof kOrdinals / sizeof kOrdinals[0] - 1];

bool IsListed(WORD ordinal) {
  for (WORD listed : kOrdinals) {
    if (listed == ordinal) return true;
  }
  return false;
}

}  // namespace

const char* LoadModuleExports(const wchar_t* path, ModuleExports& exports) {
  exports = ModuleExports{};
  exports.Module = LoadLibraryW(path);
  const HMODULE m = exports.Module;
  if (m == nullptr) return "LoadLibraryW cannot load the module";
  const char* problems[] = {
#define ORVANTHEL_EXPORT(name, ordinal, argumentBytes) \
  Resolve(m, #name, ordinal, exports.name, "no export " #name, #name " is not ordinal " #ordinal),
#include "module_export_list.h"
#undef ORVANTHEL_EXPORT
  };
  for (const char* problem : problems) {
    if (problem != nullptr) return problem;
  }
  for (WORD ordinal = 1; ordinal < kLastOrdinal; ++ordinal) {
    if (!IsListed(ordinal) && GetProcAddress(m, MAKEINTRESOURCEA(ordinal)) != nullptr) {
      return "an export at an ordinal that the list holds back";
    }
  }
  if (GetProcAddress(m, MAKEINTRESOURCEA(kLastOrdinal + 1)) != nullptr) {
    return "an export past the last ordinal of the list";
  }
  return nullptr;
}
