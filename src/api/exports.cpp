// The functions that a host calls, each a door to one operation of the
// recorder. The seven first report nothing beyond registration's 1 and 0;
// the ones after them say whether they took their value or did their work.
// (Their names and ordinals: exports.list.)
#include ORVANTHEL_PUBLIC_HEADER
#include "api/annotation_setting.h"
#include "api/report_process_setting.h"
#include "api/report_settings.h"
#include "api/report_thread_setting.h"
#include "api/settings.h"
#include "api/upload_setting.h"
#include "crash/entry/handler_registration.h"
#include "crash/entry/report_on_request.h"

extern "C" {

int WINAPI RegisterExceptionHandler(void) { return ArmCrashHandler(); }

int WINAPI UnregisterExceptionHandler(void) { return DisarmCrashHandler(); }

void WINAPI SetLogFileA(const char* path) { ReplaceLogFilePathAnsi(path); }

void WINAPI SetLogFileW(const wchar_t* path) {
  ReplaceLogFilePath(reinterpret_cast<const char16_t*>(path));
}

void WINAPI SetDumpDirectoryA(const char* path) { ReplaceDumpDirectoryAnsi(path); }

void WINAPI SetDumpDirectoryW(const wchar_t* path) {
  ReplaceDumpDirectory(reinterpret_cast<const char16_t*>(path));
}

void WINAPI SetMiniDumpType(DWORD type) { ReplaceMiniDumpType(type); }

int WINAPI SetDumpPolicy(DWORD policy) { return ReplaceDumpPolicy(policy); }

int WINAPI SetDumpLimits(DWORD perProcess, DWORD perSite) {
  return ReplaceDumpLimits(perProcess, perSite);
}

int WINAPI SetRecordFormat(DWORD format) { return ReplaceRecordFormat(format); }

int WINAPI WriteReport(DWORD code) { return WriteReportOnRequest(code); }

int WINAPI SetReportThread(DWORD enable) { return ReplaceReportThreadSetting(enable); }

int WINAPI SetReportProcessA(const char* handlerPath) {
  return ReplaceReportProcessSettingAnsi(handlerPath);
}

int WINAPI SetReportProcessW(const wchar_t* handlerPath) {
  return ReplaceReportProcessSetting(reinterpret_cast<const char16_t*>(handlerPath));
}

int WINAPI SetAnnotation(const char* key, const char* value) {
  return ReplaceAnnotation(key, value);
}

int WINAPI SetUploadUrlW(const wchar_t* url) {
  return ReplaceUploadUrlSetting(reinterpret_cast<const char16_t*>(url));
}

int WINAPI SetUploadOptions(DWORD perDay, DWORD flags) {
  return ReplaceUploadOptionsSetting(perDay, flags);
}

}  // extern "C"
