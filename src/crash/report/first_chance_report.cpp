/*
 * Turns the report settings in force into one first-chance report. The settings are read once, so
 * the limits, the module lookup and the record format agree; the writers then make the files, and
 * their outcome is what gets counted and remembered. With no setting in force, the report goes
 * straight to WriteReportFiles.
 */
#include "crash/report/first_chance_report.h"

#include "crash/pure/ignore_filter.h"
#include "crash/report/dump_limits.h"
#include "crash/report/module_lookup.h"
#include "crash/report/report_details.h"
#include "crash/report/unrecorded_passes.h"
#include "crash/state/crash_state.h"
#include "crash/writers/report_writer.h"

ReportFiles WriteFirstChanceReport(CrashReport& report, const ReportFileWriters& writers) {
  const ReportSettings settings = ReadReportSettings();
  const EXCEPTION_RECORD& exception = *report.Pointers->ExceptionRecord;
  const auto address = reinterpret_cast<uintptr_t>(exception.ExceptionAddress);
  const bool detailed = settings.RecordFormat == 1;
  // Under policy 1 no dump is written here, so no site needs counting.
  const bool dumps = settings.DumpPolicy == 0 || exception.ExceptionCode == kStackOverflowCode;
  const bool bySite = dumps && settings.DumpLimitPerSite != 0;
  const bool named = detailed && writers.DetailsFormattedHere;
  const ModuleOfAddress module =
      named || bySite ? LookUpModule(exception.ExceptionAddress, named) : ModuleOfAddress{};
  uint32_t* const siteDumps =
      bySite ? SiteDumpsOf(settings, exception.ExceptionCode, address, module) : nullptr;
  report.DumpWanted = dumps && DumpAllowed(settings, siteDumps);
  report.Details = named ? FormatReportDetails(exception, module, report.Origin) : nullptr;
  report.Detailed = detailed;

  const ReportFiles files = writers.Files(report);
  // A refused or failed dump uses up none of the limits.
  if (files.Dump == FileOutcome::Written) CountDump(siteDumps);
  // Stays after the writers, which may replace report.Time. A failed record is remembered too: the
  // flags tell WriteUnhandledReport what is still lacking. Under policy 1 an access violation is
  // kept with Dumped false, so its dump is wanted if it goes unhandled.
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
