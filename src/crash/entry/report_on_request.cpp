#include "crash/entry/report_on_request.h"

#include "crash/report/module_lookup.h"
#include "crash/report/report_details.h"
#include "crash/report_process/process_handover.h"
#include "crash/report_process/process_writers.h"
#include "crash/report_thread/report_handover.h"
#include "crash/state/crash_state.h"
#include "crash/state/report_guard.h"
#include "crash/state/stack_budget.h"
#include "crash/writers/crash_report.h"
#include "crash/writers/platform_records.h"
#include "crash/writers/report_writer.h"

// Runs on the host's thread at a moment of the host's choosing, but it may
// be one of trouble (a hang, a failed check), so it keeps the crash path's
// rules: no heap, no C runtime, nothing the stack left cannot finish.

namespace {

// The request's exception, in static storage that only the report guard's
// holder touches: the frame of the function that captures the context stays
// small, so that a stack walker that scans from it (one with no unwind data,
// as a dump gives it) soon reaches the host's frame that called it.
CONTEXT RequestContext;
EXCEPTION_RECORD RequestRecord;
EXCEPTION_POINTERS RequestPointers;

ReportFiles WriteRequestedReport(CrashReport& report) { return WriteReportFiles(report); }

}  // namespace

int WriteReportOnRequest(uint32_t code) {
  const auto self = static_cast<LONG>(CurrentThreadId());
  // From inside a report (a host's handler of an exception raised in one,
  // on the faulting thread or on the report thread): waiting would wait for
  // itself.
  if (AtomicRead(&TheCrashState.ReportingThread) == self) return 0;
  if (IsReportThread(static_cast<uint32_t>(self))) return 0;
  volatile char here = 0;
  const uint32_t left = StackLeftBelow(const_cast<const char*>(&here));
  if (left < kRecordStackNeed) return 0;

  if (!TakeReportGuardWaiting(self)) return 0;
  // The context here in the recorder, one frame below the host's that
  // called it; the exception address is its instruction pointer.
  RequestContext = CONTEXT{};
  CaptureContextOfCaller(RequestContext);
  RequestRecord = EXCEPTION_RECORD{};
  RequestRecord.ExceptionCode = code;
  // A context holds its addresses as integers.
  const uintptr_t instruction = InstructionPointerOf(RequestContext);
  RequestRecord.ExceptionAddress =
      reinterpret_cast<void*>(instruction);  // NOLINT(performance-no-int-to-ptr)
  RequestPointers = EXCEPTION_POINTERS{&RequestRecord, &RequestContext};
  CrashReport report{.Pointers = &RequestPointers,
                     .Time = ReadCrashTime(ReadLocalTime()),
                     .SystemTime = 0,
                     .ProcessId = CurrentProcessId(),
                     .ThreadId = static_cast<uint32_t>(self),
                     .Origin = ReportOrigin::Requested,
                     .DumpFits = left >= kDumpStackNeed,
                     .DumpWanted = true,
                     .Details = nullptr,
                     .Detailed = TheCrashState.RecordFormat == 1};
  // Through the report process when its handler runs, which finds the
  // module of format 1's lines itself.
  if (ReportProcessTakesReports() && ReportProcessRuns()) {
    const ReportFiles handed = kWritersThroughProcess.Files(report);
    ReleaseReportGuard();
    return handed.Log != FileOutcome::Failed && handed.Dump == FileOutcome::Written ? 1 : 0;
  }
  if (report.Detailed) {
    const ModuleOfAddress module = LookUpModule(RequestRecord.ExceptionAddress, true);
    report.Details = FormatReportDetails(RequestRecord, module, report.Origin);
  }
  // On the report thread when it runs, so that a dump that never ends holds
  // the host's thread for the bound at most.
  ReportFiles files{};
  const HandOver handed = HandOverReport(report, 0, WriteRequestedReport, files);
  if (handed == HandOver::NotTaken) files = WriteReportFiles(report);
  if (handed == HandOver::Late) return 0;
  ReleaseReportGuard();
  return files.Log != FileOutcome::Failed && files.Dump == FileOutcome::Written ? 1 : 0;
}
