/*
 * Stores the wanted state before the refresh, which starts or stops the thread by it.
 */
#include "api/report_thread_setting.h"

#include "crash/report_thread/report_thread.h"
#include "crash/state/crash_state.h"

int ReplaceReportThreadSetting(uint32_t enable) {
  if (enable > 1) return 0;
  AtomicWrite(&TheCrashState.ReportThreadWanted, static_cast<LONG>(enable));
  RefreshReportThread();
  return 1;
}
