/*
 * Applies the dump limits per process and per site, with its counts in TheCrashState. The pointer
 * from SiteDumpsOf serves both the check in DumpAllowed and the increment in CountDump.
 */
#include "crash/report/dump_limits.h"

#include "crash/pure/crash_site.h"

namespace {

// The offset keeps a site's key the same wherever its image loads: base 0x10000 and address
// 0x11234 give 0x1234.
CrashSite SiteOf(uint32_t code, uintptr_t address, const ModuleOfAddress& module) {
  return module.InModule ? CrashSite{code, module.TimeDateStamp, module.SizeOfImage,
                                     static_cast<uint64_t>(address - module.Base)}
                         : CrashSite{code, 0, 0, static_cast<uint64_t>(address)};
}

}  // namespace

uint32_t* SiteDumpsOf(const ReportSettings& settings, uint32_t code, uintptr_t address,
                      const ModuleOfAddress& module) {
  // Null stands for no limit per site, and the two functions below accept it.
  if (settings.DumpLimitPerSite == 0) return nullptr;
  return &DumpsAtSite(TheCrashState.Sites, SiteOf(code, address, module));
}

bool DumpAllowed(const ReportSettings& settings, const uint32_t* siteDumps) {
  return LimitsAllowDump(settings.DumpLimitPerProcess, settings.DumpLimitPerSite,
                         TheCrashState.DumpsCounted, siteDumps != nullptr ? *siteDumps : 0);
}

void CountDump(uint32_t* siteDumps) {
  ++TheCrashState.DumpsCounted;
  if (siteDumps != nullptr) ++*siteDumps;
}

bool UnhandledDumpLimited(const ReportSettings& settings, uint32_t code, uintptr_t address,
                          const ModuleOfAddress& module) {
  if (settings.DumpLimitPerProcess == 0 && settings.DumpLimitPerSite == 0) return false;
  // The site table's count of a site, here: its unhandled reports.
  uint32_t& before = DumpsAtSite(TheCrashState.UnhandledSites, SiteOf(code, address, module));
  // Taken before the increment, because `before` refers to the stored count: a site's first report
  // sees 0.
  const bool limited = before != 0 || AtomicRead(&TheCrashState.UnhandledContinued) != 0;
  // Stopping at the maximum keeps the count from wrapping to 0, which would make the site look
  // new.
  if (before != UINT32_MAX) ++before;
  return limited;
}
