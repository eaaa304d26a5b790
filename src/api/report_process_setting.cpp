#include "api/report_process_setting.h"

#include "api/settings.h"
#include "crash/report_process/report_process.h"

int ReplaceReportProcessSetting(const char16_t* path) { return ReplaceReportProcess(path); }

int ReplaceReportProcessSettingAnsi(const char* path) {
  if (path == nullptr || path[0] == '\0') return ReplaceReportProcess(nullptr);
  char16_t converted[kPathArgumentLimit];
  const char16_t* const wide = WidenPathArgument(path, converted);
  // A path that cannot be converted is refused, never taken for off.
  return wide != nullptr ? ReplaceReportProcess(wide) : 0;
}
