#include "handler/handler_start.h"

#include "crash/pure/handler_command_line.h"
#include "handler/handler_session.h"
#include "platform/handler_platform.h"
#include "platform/shared_fields.h"
#include "platform/win32_platform.h"

HandlerSession TheHandler;

namespace {

// What a first dump would load (docs/internals.md, "What the report thread
// preloads"): loaded at the start, so that no report waits for it.
const char16_t* const kPreloads[] = {u"version.dll", u"dbgcore.dll"};

// A handle's value is a pointer's width; the system hands out multiples of 4.
constexpr uint64_t kLargestHandle = sizeof(void*) == 8 ? 0xFFFFFFFFFFFFFFFCu : 0xFFFFFFFCu;

bool SectionChecksOut(const HandoverSection& section, uint32_t hostProcessId) {
  return section.Magic == kHandoverMagic && section.Version == kHandoverVersion &&
         section.Size == sizeof(HandoverSection) && section.PointerBytes == sizeof(void*) &&
         section.HostProcessId == hostProcessId && hostProcessId != 0;
}

}  // namespace

uint32_t StartHandler() {
  HandlerHandles values{};
  const CommandLineVerdict verdict =
      ParseHandlerCommandLine(OwnCommandLine(), kHandoverVersion, kLargestHandle, values);
  if (verdict == CommandLineVerdict::OtherVersion) return kHandlerOtherVersion;
  if (verdict != CommandLineVerdict::Accepted) return kHandlerMalformedLine;

  const HANDLE section = InheritedHandle(values.Section);
  const HANDLE host = InheritedHandle(values.Host);
  const HANDLE work = InheritedHandle(values.Work);
  const HANDLE done = InheritedHandle(values.Done);
  if (section == nullptr || host == nullptr || work == nullptr || done == nullptr) {
    return kHandlerUnusableHandOver;
  }
  auto* const view =
      static_cast<HandoverSection*>(MapHandedSection(section, sizeof(HandoverSection)));
  if (view == nullptr) return kHandlerUnusableHandOver;
  // The host is the process whose handle it was handed, and no other: the
  // section must name that process too.
  const uint32_t hostProcessId = ProcessIdOfHandle(host);
  if (!SectionChecksOut(*view, hostProcessId)) return kHandlerUnusableHandOver;

  TheHandler = HandlerSession{
      host, hostProcessId, work, done, view, 0, false, view->HostTables[kHostTableAnnotations]};
  // Before the answer, so that the host's first report already finds them:
  // the symbol session on the host's handle, the kernel's call that names a
  // module's file, the modules that a first dump would load (as the report
  // thread preloads them: docs/internals.md), and the time zone that the
  // record's local time is read in.
  OpenHostSymbolSession(host);
  FindMappedFileNameQuery();
  for (const char16_t* module : kPreloads) PreloadSystemModule(module);
  LocalTimeOf(ReadSystemTimeStamp());
  WriteShared(view->HandlerProcessId, static_cast<int32_t>(CurrentProcessId()));
  WriteShared(view->StartAnswer, HandoverStartAnswer(view->StartNonce));
  SignalEvent(done);
  return kHandlerEnded;
}
