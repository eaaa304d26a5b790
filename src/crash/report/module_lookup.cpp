#include "crash/report/module_lookup.h"

#include "crash/pure/image_identity.h"
#include "platform/win32_platform.h"

namespace {

// The names of the modules met so far, so that a module's later records
// cost no call for it (under Wine each is a round trip to the server). The
// base, stamp and size together tell a module loaded again at another base,
// or another module at the same base, from the one cached.
struct CachedName {
  uintptr_t Base;
  uint32_t TimeDateStamp;
  uint32_t SizeOfImage;
  char Name[kModuleNameCapacity];
};

constexpr size_t kCachedNames = 16;
CachedName Names[kCachedNames];
size_t NextName = 0;

// The kernel's name is a device path, much longer than the file name.
constexpr uint32_t kMappedNameCapacity = 1024;
char16_t MappedName[kMappedNameCapacity];

bool IsCommittedImage(const MEMORY_BASIC_INFORMATION& info) {
  return info.State == MEM_COMMIT && info.Type == MEM_IMAGE;
}

bool IsReadable(DWORD protection) {
  const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                         PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  return (protection & readable) != 0 && (protection & (PAGE_GUARD | PAGE_NOACCESS)) == 0;
}

const char* NameOf(const ModuleOfAddress& module, const void* base) {
  for (CachedName& cached : Names) {
    if (cached.Base == module.Base && cached.TimeDateStamp == module.TimeDateStamp &&
        cached.SizeOfImage == module.SizeOfImage && cached.Name[0] != '\0') {
      return cached.Name;
    }
  }
  CachedName& slot = Names[NextName];
  NextName = (NextName + 1) % kCachedNames;
  const uint32_t units = ReadMappedFileName(base, MappedName, kMappedNameCapacity);
  ModuleFileName(slot.Name, MappedName, units);
  if (slot.Name[0] == '\0') {
    // Not cached: the kernel may tell it next time.
    slot.Base = 0;
    return "?";
  }
  slot.Base = module.Base;
  slot.TimeDateStamp = module.TimeDateStamp;
  slot.SizeOfImage = module.SizeOfImage;
  return slot.Name;
}

}  // namespace

ModuleOfAddress LookUpModule(const void* address, bool withName) {
  const ModuleOfAddress none{false, 0, 0, 0, nullptr};
  MEMORY_BASIC_INFORMATION at{};
  if (!QueryMemory(address, at) || !IsCommittedImage(at)) {
    return none;
  }
  // An image is one allocation: its base holds the headers.
  const auto base = reinterpret_cast<uintptr_t>(at.AllocationBase);
  MEMORY_BASIC_INFORMATION headers{};
  if (!QueryMemory(at.AllocationBase, headers) || !IsCommittedImage(headers) ||
      headers.BaseAddress != at.AllocationBase || !IsReadable(headers.Protect)) {
    return none;
  }
  ImageIdentity identity{};
  if (!ReadImageIdentity(static_cast<const unsigned char*>(at.AllocationBase), headers.RegionSize,
                         identity) ||
      reinterpret_cast<uintptr_t>(address) - base >= identity.SizeOfImage) {
    return none;
  }
  ModuleOfAddress module{true, base, identity.TimeDateStamp, identity.SizeOfImage, nullptr};
  if (withName) module.Name = NameOf(module, at.AllocationBase);
  return module;
}
