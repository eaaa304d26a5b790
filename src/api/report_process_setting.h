// The report process's setting (SetReportProcessA, SetReportProcessW): the
// path of the handler that writes the reports from outside the process.
#pragma once

// Null or empty: off, the handler ends (returns 1). Otherwise starts the
// handler at that path and returns 1 once it has answered; 0 when it does
// not (missing, not the recorder's handler of this version, did not start),
// and then nothing changed.
int ReplaceReportProcessSetting(const char16_t* path);
int ReplaceReportProcessSettingAnsi(const char* path);
