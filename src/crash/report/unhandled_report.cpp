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

namespace {

char UnhandledEntry[kUnhandledEntryCapacity];

// The log's entry that the exception of `recorded` went unhandled.
void WriteUnhandledEntry(const CrashReport& report, const RecordedException& recorded) {
  const CrashException exception = ReadCrashException(*report.Pointers->ExceptionRecord);
  const size_t length =
      FormatUnhandledEntry(UnhandledEntry, ReadCrashTime(ReadLocalTime()), report.ProcessId,
                           report.ThreadId, exception, sizeof(uintptr_t) == 8, recorded.Time);
  AppendToCrashLog(UnhandledEntry, length);
}

}  // namespace

ReportFiles WriteUnhandledReport(CrashReport& report) {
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
  const bool limited = settings.DumpLimitPerProcess != 0 || settings.DumpLimitPerSite != 0;
  const ModuleOfAddress module = (detailed && !logged) || limited
                                     ? LookUpModule(exception.ExceptionAddress, detailed && !logged)
                                     : ModuleOfAddress{};
  if (recorded != nullptr) report.Time = recorded->Time;
  uint32_t* const siteDumps = SiteDumpsOf(settings, exception.ExceptionCode, address, module);
  report.DumpWanted = recorded == nullptr || !recorded->Dumped;
  // The crash's dump is never refused; a dump that is not surely the
  // crash's is refused past the limits, as at the first chance.
  if (UnhandledDumpLimited(settings, exception.ExceptionCode, address, module) &&
      !DumpAllowed(settings, siteDumps)) {
    report.DumpWanted = false;
  }
  ReportFiles files{FileOutcome::NotAsked, FileOutcome::NotAsked};
  if (logged) {
    // The entry first: should the dump never end, the log still tells
    // which record was the crash.
    if (detailed) WriteUnhandledEntry(report, *recorded);
    if (report.DumpWanted) {
      files.Dump = report.DumpFits ? WriteCrashDump(report) : FileOutcome::Failed;
    }
  } else {
    if (detailed) report.Details = FormatReportDetails(exception, module, report.Origin);
    files = WriteReportFiles(report);
  }
  if (files.Dump == FileOutcome::Written) {
    CountDump(siteDumps);
    if (recorded != nullptr) recorded->Dumped = true;
  }
  return files;
}
