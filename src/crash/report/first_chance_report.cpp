#include "crash/report/first_chance_report.h"

#include "crash/pure/ignore_filter.h"
#include "crash/report/dump_limits.h"
#include "crash/report/module_lookup.h"
#include "crash/report/report_details.h"
#include "crash/report/unrecorded_passes.h"
#include "crash/state/crash_state.h"
#include "crash/writers/crash_log.h"
#include "crash/writers/report_writer.h"

namespace {

bool SameTime(const CrashTime& a, const CrashTime& b) {
  return a.Year == b.Year && a.Month == b.Month && a.Day == b.Day && a.Hour == b.Hour &&
         a.Minute == b.Minute && a.Second == b.Second && a.Milliseconds == b.Milliseconds;
}

// The exception remembered before its dump, found again: unless other
// reports have pushed it out of the ring meanwhile (while this one was past
// its bound), it is the newest of its thread, code and address, with its time.
void MarkRecordedExceptionDumped(const CrashReport& report, uint32_t code, uint64_t address) {
  RecordedException* const recorded =
      FindRecordedException(TheCrashState.Recorded, report.ThreadId, code, address);
  if (recorded != nullptr && SameTime(recorded->Time, report.Time)) recorded->Dumped = true;
}

}  // namespace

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

  // Remembered once the record is written and before the dump: should the
  // dump outlive the bound, the exception that goes unhandled meanwhile finds
  // its record.
  ReportFiles files{writers.Record(report), FileOutcome::NotAsked};
  RememberRecordedException(
      TheCrashState.Recorded,
      RecordedException{report.ThreadId, exception.ExceptionCode, static_cast<uint64_t>(address),
                        report.Time, UnrecordedPassCount(), files.Log == FileOutcome::Written,
                        false, true});
  files.Dump = writers.Dump(report);
  if (files.Dump == FileOutcome::Written) {
    CountDump(siteDumps);
    MarkRecordedExceptionDumped(report, exception.ExceptionCode, static_cast<uint64_t>(address));
  }
  return files;
}

ReportFiles WriteFirstChanceReportAsSet(CrashReport& report) {
  return TheCrashState.OptIns == 0 ? WriteReportFiles(report) : WriteFirstChanceReport(report);
}
