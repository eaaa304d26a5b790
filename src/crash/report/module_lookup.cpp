#include "crash/report/module_lookup.h"

#include "crash/pure/image_identity.h"
#include "crash/state/loader_images.h"
#include "platform/memory_regions.h"
#include "platform/win32_platform.h"

namespace {

// The kernel's name is a device path, much longer than the file name; its
// answer starts with a pointer.
constexpr uint32_t kMappedNameCapacity = 1024;
alignas(void*) char16_t MappedName[kMappedNameCapacity];

// The kernel's name of an image that the loader mapped, kept with the count
// of the loader's notices when the kernel gave it (crash/state/loader_images.h):
// while the count stands still, no image has gone or come, and the one at
// that base is the file named. Nothing seen from inside the process tells a
// module from another file mapped at the same base after it went (a renamed
// copy has the same headers), so the name of any other image is asked of
// the kernel every time.
struct KeptName {
  uintptr_t Base;  // 0: none
  LONG64 Notices;
  char Name[kModuleNameCapacity];
};
constexpr size_t kKeptNames = 8;
KeptName Kept[kKeptNames];
size_t NextKept = 0;

const char* NameOf(const void* base) {
  const auto at = reinterpret_cast<uintptr_t>(base);
  LONG64 notices = 0;
  const bool loaderImage = IsKnownLoaderImage(at, notices);
  if (loaderImage) {
    // Kept a loop: unrolled, the eight looks cost the module a file block.
#pragma GCC unroll 1
    for (const KeptName& kept : Kept) {
      if (kept.Base == at && kept.Notices == notices) return kept.Name;
    }
  }
  // The kernel's answer goes into the next slot, which is kept only when no
  // notice came between the look at the table and the answer: the answer is
  // then of the image the table knows. A slot not kept is written again by
  // the next name asked.
  KeptName& next = Kept[NextKept];
  next.Base = 0;
  const uint32_t units = ReadMappedFileName(base, MappedName, kMappedNameCapacity);
  ModuleFileName(next.Name, MappedName, units);
  if (next.Name[0] == '\0') return "?";
  if (loaderImage && NoLoaderNoticeSince(notices)) {
    next.Base = at;
    next.Notices = notices;
    NextKept = (NextKept + 1) % kKeptNames;
  }
  return next.Name;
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
