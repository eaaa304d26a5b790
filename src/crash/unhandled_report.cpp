#include "unhandled_report.h"

#include "crash_dump.h"
#include "crash_log.h"
#include "crash_report.h"
#include "crash_state.h"
#include "dump_limits.h"
#include "module_lookup.h"
#include "platform_records.h"
#include "pure/ignore_filter.h"
#include "pure/record_details.h"
#include "report_details.h"
#include "report_guard.h"
#include "report_handover.h"
#include "report_thread.h"
#include "report_writer.h"
#include "stack_budget.h"
#include "unrecorded_passes.h"

// Runs on the faulting thread as the process is about to end: the handler's
// rules hold here too. No allocation, no C runtime, no nesting, nothing the
// stack left cannot finish.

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

// The report of `report`'s exception, gone unhandled, on whichever thread
// writes it: everything it needs is in the request.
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
  const bool bySite = settings.DumpPolicy == 0 && settings.DumpLimitPerSite != 0;
  const ModuleOfAddress module = (detailed && !logged) || bySite
                                     ? LookUpModule(exception.ExceptionAddress, detailed && !logged)
                                     : ModuleOfAddress{};
  if (recorded != nullptr) report.Time = recorded->Time;
  report.DumpWanted = recorded == nullptr || !recorded->Dumped;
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
  // The crash's dump is never refused, but it is counted like any other.
  if (files.Dump == FileOutcome::Written) {
    CountDump(bySite ? SiteDumpsOf(settings, exception.ExceptionCode, address, module) : nullptr);
    if (recorded != nullptr) recorded->Dumped = true;
  }
  return files;
}

}  // namespace

void ReportUnhandledException(EXCEPTION_POINTERS* pointers) {
  if (IsIgnoredExceptionCode(pointers->ExceptionRecord->ExceptionCode)) return;
  const LONG self = static_cast<LONG>(CurrentThreadId());
  // The report thread's own (inside the writers) never waits for its report.
  if (IsReportThread(static_cast<uint32_t>(self))) return;
  volatile char here = 0;
  const uint32_t left = StackLeftBelow(const_cast<const char*>(&here));
  if (left < kRecordStackNeed) return;
  if (!TakeReportGuardWaiting(self)) return;

  CrashReport report{pointers,
                     ReadCrashTime(ReadLocalTime()),
                     CurrentProcessId(),
                     static_cast<uint32_t>(self),
                     ReportOrigin::Unhandled,
                     left >= kDumpStackNeed,
                     true,
                     nullptr};
  ReportFiles files{};
  // On the report thread when it runs, so that a dump that never ends holds
  // the crash for the bound at most.
  const HandOver handed = HandOverReport(report, 0, WriteUnhandledReport, files);
  if (handed == HandOver::NotTaken) WriteUnhandledReport(report);
  if (handed != HandOver::Late) ReleaseReportGuard();
}
