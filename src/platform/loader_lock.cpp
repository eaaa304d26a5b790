// Which thread holds the loader lock, read from the process's own records:
// no call, no lock, nothing loaded. The loader lock is a critical section,
// and a critical section names its owner by thread id in OwningThread
// (winnt.h's RTL_CRITICAL_SECTION), 0 while it is free. The owner can be
// read at any moment: only the owner itself sets or clears its own id, so
// a thread that reads its own id does hold the lock, and one that reads
// another value does not.
#include "platform/process_block_layout.h"
#include "platform/win32_platform.h"

uint32_t LoaderLockOwnerThreadId() {
  const auto* teb = reinterpret_cast<const unsigned char*>(NtCurrentTeb());
  const auto* peb =
      *reinterpret_cast<const unsigned char* const*>(teb + kTebProcessEnvironmentBlock);
  if (peb == nullptr) return 0;
  const auto* lock = *reinterpret_cast<const RTL_CRITICAL_SECTION* const*>(peb + kPebLoaderLock);
  if (lock == nullptr) return 0;
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(lock->OwningThread));
}
