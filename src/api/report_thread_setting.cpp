/*
 * Stores the setting before RefreshReportThread runs, so that the refresh finds the new value.
 */
#include "report_thread_setting.h"

#include "../crash/crash_state.h"
#include "../crash/report_thread.h"

int ReplaceReportThreadSetting(uint32_t enable) {
  if (enable > 1) return 0;
  AtomicWrite(&TheCrashState.ReportThreadWanted, static_cast<LONG>(enable));
  RefreshReportThread();
  return 1;
}
