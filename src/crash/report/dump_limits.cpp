#include "crash/report/dump_limits.h"

#include "crash/pure/crash_site.h"

uint32_t* SiteDumpsOf(const ReportSettings& settings, uint32_t code, uintptr_t address,
                      const ModuleOfAddress& module) {
  if (settings.DumpLimitPerSite == 0) return nullptr;
  const CrashSite site = module.InModule ? CrashSite{code, module.TimeDateStamp, module.SizeOfImage,
                                                     static_cast<uint64_t>(address - module.Base)}
                                         : CrashSite{code, 0, 0, static_cast<uint64_t>(address)};
  return &DumpsAtSite(TheCrashState.Sites, site);
}

bool DumpAllowed(const ReportSettings& settings, const uint32_t* siteDumps) {
  return LimitsAllowDump(settings.DumpLimitPerProcess, settings.DumpLimitPerSite,
                         TheCrashState.DumpsCounted, siteDumps != nullptr ? *siteDumps : 0);
}

void CountDump(uint32_t* siteDumps) {
  ++TheCrashState.DumpsCounted;
  if (siteDumps != nullptr) ++*siteDumps;
}
