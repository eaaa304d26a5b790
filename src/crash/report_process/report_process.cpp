#include "crash/report_process/report_process.h"

#include "crash/pure/handler_command_line.h"
#include "crash/pure/handover_section.h"
#include "crash/pure/string_bounds.h"
#include "crash/state/annotation_store.h"
#include "crash/state/crash_state.h"
#include "crash/state/report_guard.h"
#include "crash/state/upload_state.h"
#include "platform/report_process_platform.h"
#include "platform/shared_fields.h"

namespace {

// How long a start waits for the handler's answer: a process starts in 0.2
// to 1 s under Wine, more on a machine whose every core is busy. And how long
// a stop waits for it to end before it is ended.
constexpr uint32_t kStartBoundMs = 15000;
constexpr uint32_t kStopBoundMs = 5000;
constexpr uint32_t kStartSliceMs = 20;

// One handler and what it was handed.
struct Handler {
  HANDLE Process;
  HANDLE Section;
  HandoverSection* View;
  PlatformEvent Work;
  PlatformEvent Done;
  HANDLE Host;
};

char16_t CommandLine[kHandlerCommandLineCapacity];
// The settings as their setters keep them, copied under their locks and made
// absolute outside them; touched only under ReportProcessLock.
char16_t Given[kHandoverPathCapacity];

void CloseHandler(Handler& handler) {
  CloseProcess(handler.Process);
  CloseSharedSection(handler.Section, handler.View);
  CloseEvent(handler.Work);
  CloseEvent(handler.Done);
  CloseProcess(handler.Host);
  handler = Handler{};
}

// `setting` (under `lock`) made absolute into `into`; all zero when none is
// set or it cannot be. The handler resolves nothing: its current folder is
// the host's at its start, not the host's now.
void PublishPath(char16_t (&into)[kHandoverPathCapacity], char16_t* const& setting,
                 PlatformLock& lock, bool currentWhenNone) {
  TakeLock(lock);
  const size_t length = setting != nullptr ? BoundedLength(setting, kHandoverPathCapacity) : 0;
  for (size_t i = 0; i < length && i + 1 < kHandoverPathCapacity; ++i) Given[i] = setting[i];
  Given[length < kHandoverPathCapacity ? length : 0] = u'\0';
  ReleaseLock(lock);
  uint32_t units = 0;
  if (Given[0] != u'\0') {
    units = AbsolutePathOf(Given, into, kHandoverPathCapacity);
  } else if (currentWhenNone) {
    units = CurrentFolder(into, kHandoverPathCapacity);
  }
  if (units == 0 || units >= kHandoverPathCapacity) units = 0;
  for (size_t i = units; i < kHandoverPathCapacity; ++i) into[i] = u'\0';
}

// The upload's settings last handed to the current handler: only a change
// hands the URL's pipe over again (each hand-over is two handles there).
uint32_t HandedUploadSequence;
bool HandedUploadAny;

void PublishInto(HandoverSection& view, HANDLE process) {
  HandoverSettings& settings = view.Settings;
  AtomicIncrement(AsShared(settings.Version));  // odd: being written
  PublishPath(settings.LogPath, TheCrashState.LogFilePath, TheCrashState.LogLock, false);
  PublishPath(settings.DumpDirectory, TheCrashState.DumpDirectory, TheCrashState.DumpLock, true);
  TakeLock(TheCrashState.DumpLock);
  settings.MiniDumpType = TheCrashState.MiniDumpType;
  const char16_t* const prefix = TheCrashState.ProcessNamePrefix;
  const size_t length = prefix != nullptr ? BoundedLength(prefix, kHandoverPrefixCapacity) : 0;
  for (size_t i = 0; i < kHandoverPrefixCapacity; ++i) {
    settings.ProcessNamePrefix[i] = i < length && length < kHandoverPrefixCapacity ? prefix[i] : 0;
  }
  ReleaseLock(TheCrashState.DumpLock);
  // The upload, once the handler runs to take the URL's pipe.
  if (process != nullptr && (!HandedUploadAny || HandedUploadSequence != UploadSettingSequence())) {
    settings.Upload = HandUploadTo(process);
    HandedUploadSequence = settings.Upload.Sequence;
    HandedUploadAny = true;
  }
  AtomicIncrement(AsShared(settings.Version));  // even: whole
}

bool Answered(const Handler& handler) {
  return ReadShared(handler.View->StartAnswer) == HandoverStartAnswer(handler.View->StartNonce) &&
         static_cast<uint32_t>(ReadShared(handler.View->HandlerProcessId)) ==
             ProcessIdOf(handler.Process);
}

// Starts the handler at `path` and waits for its answer. False when it did
// not answer within the bound (it is ended then) or could not start; nothing
// is left of it then.
bool StartHandler(const char16_t* path, Handler& handler) {
  handler = Handler{};
  void* view = nullptr;
  handler.Section = CreateSharedSection(sizeof(HandoverSection), view);
  handler.View = static_cast<HandoverSection*>(view);
  handler.Work = CreateAutoResetEvent();
  handler.Done = CreateAutoResetEvent();
  handler.Host = OpenOwnProcess(kHandlerHostAccess);
  if (handler.Section == nullptr || handler.Work == nullptr || handler.Done == nullptr ||
      handler.Host == nullptr) {
    CloseHandler(handler);
    return false;
  }
  HandoverSection& section = *handler.View;
  section.Magic = kHandoverMagic;
  section.Version = kHandoverVersion;
  section.Size = sizeof(HandoverSection);
  section.HostProcessId = CurrentProcessId();
  section.PointerBytes = sizeof(void*);
  section.StartNonce = StartNonce();
  // The handler reads the annotations from here, by the copies' sequences.
  section.HostTables[kHostTableAnnotations] =
      static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&TheAnnotationStore));
  PublishInto(section, nullptr);
  const HANDLE handed[] = {handler.Section, handler.Host, handler.Work, handler.Done};
  const HandlerHandles values{HandleValue(handler.Section), HandleValue(handler.Host),
                              HandleValue(handler.Work), HandleValue(handler.Done)};
  bool limited = false;
  if (FormatHandlerCommandLine(CommandLine, path, kHandoverVersion, values)) {
    handler.Process = StartHandlerProcess(path, CommandLine, handed, 4, limited);
  }
  if (handler.Process == nullptr) {
    CloseHandler(handler);
    return false;
  }
  const uint32_t start = MillisecondsTicks();
  while (!Answered(handler)) {
    if (MillisecondsTicks() - start >= kStartBoundMs || ProcessEnded(handler.Process, 0)) {
      TerminateProcessNow(handler.Process);
      ProcessEnded(handler.Process, kStopBoundMs);
      CloseHandler(handler);
      return false;
    }
    WaitForEvent(handler.Done, kStartSliceMs);
  }
  AtomicWrite(&TheCrashState.HandoverHandlesLimited, limited ? 1 : 0);
  return true;
}

// Hands the upload's settings to the handler that now takes the reports,
// and wakes it to look.
void PublishUploadTo(const Handler& handler, bool fresh) {
  if (handler.Process == nullptr) return;
  if (fresh) HandedUploadAny = false;
  PublishInto(*handler.View, handler.Process);
  SetEventState(handler.Work, true);
}

void StopHandler(Handler& handler) {
  if (handler.Process == nullptr) return;
  WriteShared(handler.View->Stop, 1);
  SetEventState(handler.Work, true);
  if (!ProcessEnded(handler.Process, kStopBoundMs)) {
    TerminateProcessNow(handler.Process);
    ProcessEnded(handler.Process, kStopBoundMs);
  }
  CloseHandler(handler);
}

Handler Current() {
  return Handler{TheCrashState.ReportProcess, TheCrashState.HandoverSectionHandle,
                 TheCrashState.Handover,      TheCrashState.HandoverWork,
                 TheCrashState.HandoverDone,  TheCrashState.HandoverHost};
}

// Makes `next` the handler that takes reports (none when its process is
// null), under the report guard, so that no report is handed over meanwhile;
// returns the one it replaced. A report in progress ends first, bounded.
Handler SwapIn(const Handler& next) {
  const auto self = static_cast<LONG>(CurrentThreadId());
  const bool guarded = TakeReportGuardWaiting(self);
  AtomicWrite(&TheCrashState.ReportProcessReady, 0);
  const Handler before = Current();
  TheCrashState.ReportProcess = next.Process;
  TheCrashState.HandoverSectionHandle = next.Section;
  TheCrashState.Handover = next.View;
  TheCrashState.HandoverWork = next.Work;
  TheCrashState.HandoverDone = next.Done;
  TheCrashState.HandoverHost = next.Host;
  AtomicWrite(&TheCrashState.HandoverLate, 0);
  if (next.Process != nullptr) AtomicWrite(&TheCrashState.ReportProcessReady, 1);
  if (guarded) ReleaseReportGuard();
  return before;
}

void StopCurrent() {
  Handler before = SwapIn(Handler{});
  StopHandler(before);
}

char16_t* CopyPath(const char16_t* path) {
  const size_t length = BoundedLength(path, kHandoverPathCapacity);
  if (length == 0 || length == kHandoverPathCapacity) return nullptr;
  auto* copy = static_cast<char16_t*>(AllocateMemory((length + 1) * sizeof(char16_t)));
  if (copy == nullptr) return nullptr;
  for (size_t i = 0; i < length; ++i) copy[i] = path[i];
  copy[length] = u'\0';
  return copy;
}

}  // namespace

int ReplaceReportProcess(const char16_t* path) {
  const bool off = path == nullptr || path[0] == u'\0';
  // Copied before any lock: a bad pointer of the host's faults here.
  char16_t* const copy = off ? nullptr : CopyPath(path);
  if (!off && copy == nullptr) return 0;
  TakeLock(TheCrashState.ReportProcessLock);
  int result = 1;
  if (off) {
    StopCurrent();
    ReleaseMemory(TheCrashState.ReportProcessPath);
    TheCrashState.ReportProcessPath = nullptr;
  } else {
    Handler next{};
    if (StartHandler(copy, next)) {
      Handler before = SwapIn(next);
      StopHandler(before);
      PublishUploadTo(next, true);
      ReleaseMemory(TheCrashState.ReportProcessPath);
      TheCrashState.ReportProcessPath = copy;
    } else {
      ReleaseMemory(copy);
      result = 0;
    }
  }
  ReleaseLock(TheCrashState.ReportProcessLock);
  return result;
}

void RefreshReportProcess(bool armed) {
  TakeLock(TheCrashState.ReportProcessLock);
  // Ended, asked to end by the report that an unload left it to, or still at
  // a report left past its bound: another takes its place.
  const bool gone = TheCrashState.ReportProcess != nullptr &&
                    (!ProcessRuns(TheCrashState.ReportProcess) || !ReportProcessTakesReports() ||
                     ReportProcessBehind());
  if (!armed || gone) StopCurrent();
  if (armed && TheCrashState.ReportProcessPath != nullptr &&
      TheCrashState.ReportProcess == nullptr) {
    Handler next{};
    if (StartHandler(TheCrashState.ReportProcessPath, next)) {
      SwapIn(next);
      PublishUploadTo(next, true);
    }
  }
  ReleaseLock(TheCrashState.ReportProcessLock);
}

void StopReportProcess() {
  TakeLock(TheCrashState.ReportProcessLock);
  StopCurrent();
  ReleaseLock(TheCrashState.ReportProcessLock);
}

void PublishReportProcessSettings() {
  TakeLock(TheCrashState.ReportProcessLock);
  PublishUploadTo(Current(), false);
  ReleaseLock(TheCrashState.ReportProcessLock);
}
