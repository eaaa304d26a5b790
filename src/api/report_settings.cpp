/*
 * Refuses an unknown value before taking any lock, then stores a known one and recomputes OptIns
 * and the filter under one hold of SettingsLock, so that two setters at once cannot leave either
 * based on outdated settings.
 */
#include "api/report_settings.h"

#include "crash/entry/unhandled_filter.h"
#include "crash/state/crash_state.h"
#include "platform/win32_platform.h"

namespace {

// Called with SettingsLock held, after a store: whether any setting now
// differs from its default, and the filter that needs.
void SettingsChanged() {
  // Each default is 0, so one non-zero setting is enough: policy 0, format 1 and no limits give 1.
  const bool any = (TheCrashState.DumpPolicy | TheCrashState.RecordFormat |
                    TheCrashState.DumpLimitPerProcess | TheCrashState.DumpLimitPerSite) != 0;
  AtomicWrite(&TheCrashState.OptIns, any ? 1 : 0);
  RefreshUnhandledFilter();
}

}  // namespace

int ReplaceDumpPolicy(uint32_t policy) {
  if (policy > 1) return 0;
  TakeLock(TheCrashState.SettingsLock);
  AtomicWrite(&TheCrashState.DumpPolicy, static_cast<LONG>(policy));
  SettingsChanged();
  ReleaseLock(TheCrashState.SettingsLock);
  return 1;
}

int ReplaceDumpLimits(uint32_t perProcess, uint32_t perSite) {
  TakeLock(TheCrashState.SettingsLock);
  // A limit of 0xFFFFFFFF is stored as -1, still non-zero for SettingsChanged.
  AtomicWrite(&TheCrashState.DumpLimitPerProcess, static_cast<LONG>(perProcess));
  AtomicWrite(&TheCrashState.DumpLimitPerSite, static_cast<LONG>(perSite));
  SettingsChanged();
  ReleaseLock(TheCrashState.SettingsLock);
  return 1;
}

int ReplaceRecordFormat(uint32_t format) {
  if (format > 1) return 0;
  TakeLock(TheCrashState.SettingsLock);
  AtomicWrite(&TheCrashState.RecordFormat, static_cast<LONG>(format));
  SettingsChanged();
  ReleaseLock(TheCrashState.SettingsLock);
  return 1;
}
