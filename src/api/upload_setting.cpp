/*
 * Passes each value to the upload state and publishes the settings to the report process only when
 * it was taken.
 */
#include "api/upload_setting.h"

#include ORVANTHEL_PUBLIC_HEADER
#include "crash/pure/handover_section.h"
#include "crash/report_process/report_process.h"
#include "crash/state/upload_state.h"

// Flags are passed on untranslated, so both constants must be equal.
static_assert(ORVANTHEL_UPLOAD_DELETE_SENT == kHandoverUploadDeletesSent,
              "the header's flag is the one the handler reads");

int ReplaceUploadUrlSetting(const char16_t* url) {
  const int taken = ReplaceUploadUrl(url);
  if (taken == 1) PublishReportProcessSettings();
  return taken;
}

int ReplaceUploadOptionsSetting(uint32_t perDay, uint32_t flags) {
  const int taken = ReplaceUploadOptions(perDay, flags);
  if (taken == 1) PublishReportProcessSettings();
  return taken;
}
