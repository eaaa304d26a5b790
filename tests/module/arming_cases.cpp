// Arming and unloading as a host meets them: what Register and Unregister
// return, a raise while disarmed and after rearming, the registers of a real
// fault, and the module unloaded while armed, then loaded again.
#include "module_host.h"

void ArmingResults(const ModuleExports& m) {
  Expect(m.UnregisterExceptionHandler() == 0, "unregister before arming returns 0");
  Expect(m.RegisterExceptionHandler() == 1, "the first register returns 1");
  Expect(m.RegisterExceptionHandler() == 0, "a second register returns 0");
  Expect(m.UnregisterExceptionHandler() == 1, "the first unregister returns 1");
  Expect(m.UnregisterExceptionHandler() == 0, "a second unregister returns 0");
  m.SetLogFileW(Full(kMainLog).c_str());
  m.SetDumpDirectoryW(Full(kMainDumps).c_str());
  m.SetMiniDumpType(0);
  Raise("disarmed", 0xE0000001, kNotRecorded);
  Expect(m.RegisterExceptionHandler() == 1, "register after unregister arms again and returns 1");
  Raise("rearmed", 0xE0000002, Recorded(kMainLog, kMainDumps));
}

// The record shows the registers of the faulting instruction.
void AccessViolation() { RaiseAccessViolation("access-violation", Recorded(kMainLog, kMainDumps)); }

// Unloaded while armed: the process keeps going, the host's handler sees the
// exceptions, nothing is written. Loaded again, nothing of before remains.
void UnloadWhileArmed(const wchar_t* path, ModuleExports& m) {
  m.SetLogFileW(Full(kMainLog).c_str());
  m.SetDumpDirectoryW(Full(kMainDumps).c_str());
  Expect(FreeLibrary(m.Module) != 0, "FreeLibrary while armed");
  Expect(GetModuleHandleW(kModuleName) == nullptr, "the module is gone after FreeLibrary");
  m = ModuleExports{};
  Raise("after-unload", 0xE0000F01, kNotRecorded);
  RaiseAccessViolation("access-violation-after-unload", kNotRecorded);

  if (const char* problem = LoadModuleExports(path, m)) {
    Fail("reloading: %s", problem);
    return;
  }
  Expect(m.UnregisterExceptionHandler() == 0, "a fresh load is not armed");
  Expect(m.RegisterExceptionHandler() == 1, "a fresh load arms");
  // Defaults again: no log, dumps into the current directory.
  Raise("reloaded-defaults", 0xE0000F02, Recorded(L"-", L"cwd"));
  Expect(m.UnregisterExceptionHandler() == 1, "a fresh load disarms");
  Raise("reloaded-disarmed", 0xE0000F03, kNotRecorded);
  Expect(FreeLibrary(m.Module) != 0, "FreeLibrary of the reload");
}
