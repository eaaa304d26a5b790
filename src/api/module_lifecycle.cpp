#include "module_lifecycle.h"

#include "../crash/crash_dump.h"
#include "../crash/crash_handler.h"
#include "../crash/crash_state.h"
#include "../platform/win32_atomics.h"

namespace {

// Held in HandlerHandle while one thread is registering, so that a second
// thread that arms at the same moment sees "armed" and registers nothing.
void* const kRegistering = reinterpret_cast<void*>(static_cast<uintptr_t>(1));

void ReleaseSetting(char16_t*& setting) {
  ReleaseMemory(setting);
  setting = nullptr;
}

}  // namespace

int ArmCrashHandler() {
  if (CompareExchangePointer(&TheCrashState.HandlerHandle, kRegistering, nullptr) != nullptr) {
    return 0;
  }
  void* const handle = AddFirstVectoredHandler(CrashHandlerCallback);
  // A refusal leaves the handle null, so that a later call tries again.
  TheCrashState.HandlerHandle = handle;
  return handle != nullptr ? 1 : 0;
}

int DisarmCrashHandler() {
  for (;;) {
    void* const handle = TheCrashState.HandlerHandle;
    if (handle == nullptr || handle == kRegistering) return 0;
    if (CompareExchangePointer(&TheCrashState.HandlerHandle, nullptr, handle) == handle) {
      RemoveVectoredHandler(handle);
      return 1;
    }
  }
}

void AttachCrashRecorder() {
  CreateCrashStateLocks();
  ComputeProcessNamePrefix();
}

void DetachCrashRecorder() {
  DisarmCrashHandler();
  DeleteCrashStateLocks();
  ReleaseSetting(TheCrashState.ProcessNamePrefix);
  ReleaseSetting(TheCrashState.LogFilePath);
  ReleaseSetting(TheCrashState.DumpDirectory);
}
