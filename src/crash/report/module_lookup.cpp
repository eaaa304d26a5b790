#include "crash/report/module_lookup.h"

#include "crash/pure/image_identity.h"
#include "platform/memory_regions.h"
#include "platform/win32_platform.h"

namespace {

// The kernel's name is a device path, much longer than the file name; its
// answer starts with a pointer.
constexpr uint32_t kMappedNameCapacity = 1024;
alignas(void*) char16_t MappedName[kMappedNameCapacity];
char Name[kModuleNameCapacity];

// Asked of the kernel for every record: nothing seen from inside the process
// tells a module from another file mapped at the same base after it was
// unloaded (a renamed copy has the same headers), and a name kept from an
// earlier record would then name the wrong file.
const char* NameOf(const void* base) {
  const uint32_t units = ReadMappedFileName(base, MappedName, kMappedNameCapacity);
  ModuleFileName(Name, MappedName, units);
  return Name[0] != '\0' ? Name : "?";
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
  if (withName) module.Name = NameOf(at.AllocationBase);
  return module;
}
