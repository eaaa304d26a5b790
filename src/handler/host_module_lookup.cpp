#include "handler/host_module_lookup.h"

#include "crash/pure/image_identity.h"
#include "handler/handler_session.h"
#include "platform/memory_regions.h"

namespace {

// The headers as the host's lookup reads them: from the image's first
// region, up to this much of it.
constexpr size_t kHeaderBytes = 4096;
unsigned char Headers[kHeaderBytes];
// The kernel's name is a device path, much longer than the file name; its
// answer starts with a pointer.
constexpr uint32_t kMappedNameCapacity = 1024;
alignas(void*) char16_t MappedName[kMappedNameCapacity];
char Name[kModuleNameCapacity];

uint64_t AddressOf(const void* pointer) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer));
}

}  // namespace

ModuleOfAddress LookUpHostModule(uint64_t address) {
  const ModuleOfAddress none{false, 0, 0, 0, nullptr};
  MEMORY_BASIC_INFORMATION at{};
  if (!QueryHostMemory(TheHandler.Host, address, at) || !IsCommittedImage(at)) return none;
  const uint64_t base = AddressOf(at.AllocationBase);
  MEMORY_BASIC_INFORMATION headers{};
  if (!QueryHostMemory(TheHandler.Host, base, headers) || !IsCommittedImage(headers) ||
      AddressOf(headers.BaseAddress) != base || !IsReadable(headers.Protect)) {
    return none;
  }
  const size_t readable = headers.RegionSize < kHeaderBytes ? headers.RegionSize : kHeaderBytes;
  ImageIdentity identity{};
  if (!ReadHostMemory(TheHandler.Host, base, Headers, readable) ||
      !ReadImageIdentity(Headers, readable, identity) || address - base >= identity.SizeOfImage) {
    return none;
  }
  const uint32_t units =
      ReadHostMappedFileName(TheHandler.Host, base, MappedName, kMappedNameCapacity);
  ModuleFileName(Name, MappedName, units);
  return ModuleOfAddress{true, static_cast<uintptr_t>(base), identity.TimeDateStamp,
                         identity.SizeOfImage, Name[0] != '\0' ? Name : "?"};
}
