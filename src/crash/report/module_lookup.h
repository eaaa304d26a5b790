// The loaded module that holds an address, found without the loader lock and
// without the heap (the crashing thread may hold either): VirtualQuery on
// the address finds the image mapping and its base, the PE headers there
// give its identity, and the kernel's name of the mapped file its name.
#pragma once

#include <cstdint>

struct ModuleOfAddress {
  bool InModule;  // false: the address lies in no image (the rest is 0)
  uintptr_t Base;
  uint32_t TimeDateStamp;
  uint32_t SizeOfImage;
  // The module's file name as the record prints it, of the file mapped there
  // now, or "?" when the kernel would not tell it; null unless asked for. It
  // lives in a buffer that only the report guard's holder touches, until
  // that holder's next lookup.
  const char* Name;
};

// The module of `address`; its name only `withName`. Called only by the
// thread that holds the report guard.
ModuleOfAddress LookUpModule(const void* address, bool withName);
