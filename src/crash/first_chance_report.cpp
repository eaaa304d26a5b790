/*
 * Applies the report settings to a first-chance exception: it settles whether a dump is wanted and
 * whether detail lines are made, has the files written, then counts the dump and remembers the
 * exception with the outcome.
 */
#include "first_chance_report.h"

#include "crash_state.h"
#include "dump_limits.h"
#include "module_lookup.h"
#include "pure/ignore_filter.h"
#include "report_details.h"
#include "report_writer.h"
#include "unrecorded_passes.h"

// Crash path, under the report guard: the module lookup, the fixed tables,
// and the writers; nothing else.

ReportFiles WriteFirstChanceReport(CrashReport& report) {
  // One copy of the settings serves the whole report, so the dump decision and the detail lines
  // agree.
  const ReportSettings settings = ReadReportSettings();
  const EXCEPTION_RECORD& exception = *report.Pointers->ExceptionRecord;
  const auto address = reinterpret_cast<uintptr_t>(exception.ExceptionAddress);
  const bool detailed = settings.RecordFormat == 1;
  // Under policy 1 no dump is written here, so no site needs counting.
  const bool dumps = settings.DumpPolicy == 0 || exception.ExceptionCode == kStackOverflowCode;
  const bool bySite = dumps && settings.DumpLimitPerSite != 0;
  // The lookup costs system queries, so it runs just for detail lines or a per-site count, and the
  // name is fetched for detail lines alone.
  const ModuleOfAddress module =
      detailed || bySite ? LookUpModule(exception.ExceptionAddress, detailed) : ModuleOfAddress{};
  uint32_t* const siteDumps =
      bySite ? SiteDumpsOf(settings, exception.ExceptionCode, address, module) : nullptr;
  // Both fields must be set before WriteReportFiles receives the report.
  report.DumpWanted = dumps && DumpAllowed(settings, siteDumps);
  report.Details = detailed ? FormatReportDetails(exception, module, report.Origin) : nullptr;

  const ReportFiles files = WriteReportFiles(report);
  // Counting waits for the outcome, so a dump that failed or was refused uses up none of the
  // limit.
  if (files.Dump == FileOutcome::Written) CountDump(siteDumps);
  // Remembered even when neither file was written; the flags carry each outcome.
  RememberRecordedException(
      TheCrashState.Recorded,
      RecordedException{report.ThreadId, exception.ExceptionCode, static_cast<uint64_t>(address),
                        report.Time, UnrecordedPassCount(), files.Log == FileOutcome::Written,
                        files.Dump == FileOutcome::Written, true});
  return files;
}

ReportFiles WriteFirstChanceReportAsSet(CrashReport& report) {
  return TheCrashState.OptIns == 0 ? WriteReportFiles(report) : WriteFirstChanceReport(report);
}
