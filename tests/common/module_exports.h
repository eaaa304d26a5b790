// The module as a host loads it by path: LoadLibraryW, then each export of
// the list (src/api/exports.list) looked up by name, which must be the same
// address as its ordinal, and nothing exported at an ordinal the list holds
// back or past its last one.
#pragma once

#include <windows.h>

#include ORVANTHEL_PUBLIC_HEADER

struct ModuleExports {
  HMODULE Module;
  // One member for each export, under its name and typed as the public
  // header declares it.
#define ORVANTHEL_EXPORT(name, ordinal, argumentBytes) decltype(&::name) name;
#include "module_export_list.h"
#undef ORVANTHEL_EXPORT
};

// Null when the module is loaded and all is as above; otherwise what is
// wrong, for the caller's failure message. On failure `exports` may hold the
// module's handle (to unload it) but no export is to be called.
const char* LoadModuleExports(const wchar_t* path, ModuleExports& exports);
