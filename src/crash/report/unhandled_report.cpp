#include "crash/report/unhandled_report.h"

#include "crash/pure/record_details.h"
#include "crash/report/dump_limits.h"
#include "crash/report/module_lookup.h"
#include "crash/report/report_details.h"
#include "crash/report/unrecorded_passes.h"
#include "crash/state/crash_state.h"
#include "crash/writers/crash_dump.h"
#include "crash/writers/crash_log.h"
#include "crash/writers/platform_records.h"

ReportFiles WriteUnhandledReport(CrashReport& report, const ReportFileWriters& writers) {
  const EXCEPTION_RECORD& exception = *report.Pointers->ExceptionRecord;
  const ReportSettings settings = ReadReportSettings();
  const auto address = reinterpret_cast<uintptr_t>(exception.ExceptionAddress);
  // Its first chance was recorded when the most recent record of this
  // thread, code and address is kept, and no exception of this thread has
  // passed unrecorded since.
  RecordedException* recorded = FindRecordedException(TheCrashState.Recorded, report.ThreadId,
                                                      exception.ExceptionCode, address);
  if (recorded != nullptr && PassedUnrecordedSince(report.ThreadId, recorded->PassesAfter)) {
    recorded = nullptr;
  }
  const bool logged = recorded != nullptr && recorded->Logged;
  const bool detailed = settings.RecordFormat == 1;
  const bool bySite = settings.DumpPolicy == 0 && settings.DumpLimitPerSite != 0;
  const bool named = detailed && !logged && writers.DetailsFormattedHere;
  const ModuleOfAddress module =
      named || bySite ? LookUpModule(exception.ExceptionAddress, named) : ModuleOfAddress{};
  if (recorded != nullptr) {
    report.Time = recorded->Time;
    report.SystemTime = 0;
  }
  report.DumpWanted = recorded == nullptr || !recorded->Dumped;
  ReportFiles files{FileOutcome::NotAsked, FileOutcome::NotAsked};
  if (logged) {
    // The entry first: should the dump never end, the log still tells
    // which record was the crash.
    if (detailed) writers.UnhandledEntry(report, recorded->Time);
    if (report.DumpWanted) files.Dump = writers.Dump(report);
  } else {
    if (named) report.Details = FormatReportDetails(exception, module, report.Origin);
    report.Detailed = detailed;
    files = writers.Files(report);
  }
  // The crash's dump is never refused, but it is counted like any other.
  if (files.Dump == FileOutcome::Written) {
    CountDump(bySite ? SiteDumpsOf(settings, exception.ExceptionCode, address, module) : nullptr);
    if (recorded != nullptr) recorded->Dumped = true;
  }
  return files;
}
