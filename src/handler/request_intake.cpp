#include "handler/request_intake.h"

#include "crash/pure/handover_section.h"
#include "handler/handler_session.h"
#include "platform/shared_fields.h"

namespace {

TakenRequest Taken;

// After `last`, in the order of a sequence that wraps: a request the
// handler has taken before, or one older, is a replay.
bool ComesAfter(int32_t sequence, int32_t last) {
  return static_cast<int32_t>(static_cast<uint32_t>(sequence) - static_cast<uint32_t>(last)) > 0;
}

bool CopyException(uint64_t pointersAddress, TakenRequest& into) {
  EXCEPTION_POINTERS pointers{};
  if (pointersAddress == 0 || pointersAddress % alignof(EXCEPTION_POINTERS) != 0 ||
      !ReadHostMemory(TheHandler.Host, pointersAddress, &pointers, sizeof pointers)) {
    return false;
  }
  const auto record = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointers.ExceptionRecord));
  const auto context = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointers.ContextRecord));
  if (!ReadHostMemory(TheHandler.Host, record, &into.Record, sizeof into.Record) ||
      !ReadHostMemory(TheHandler.Host, context, &into.Context, sizeof into.Context)) {
    return false;
  }
  // Pointers of the host's own: none is followed from here.
  into.Record.ExceptionRecord = nullptr;
  if (into.Record.NumberParameters > EXCEPTION_MAXIMUM_PARAMETERS) {
    into.Record.NumberParameters = EXCEPTION_MAXIMUM_PARAMETERS;
  }
  into.Pointers = EXCEPTION_POINTERS{&into.Record, &into.Context};
  return true;
}

}  // namespace

TakenRequest* TakeRequest() {
  HandoverRequest& shared = TheHandler.Section->Request;
  if (ReadShared(shared.State) != kHandoverRequested) return nullptr;
  const int32_t sequence = ReadShared(shared.Sequence);
  if (TheHandler.TakenAny && !ComesAfter(sequence, TheHandler.LastTaken)) return nullptr;
  // From here on this sequence is spent, whether it checks out or not.
  TheHandler.LastTaken = sequence;
  TheHandler.TakenAny = true;

  Taken.Sequence = sequence;
  Taken.ThreadId = shared.ThreadId;
  Taken.Files = shared.Files;
  Taken.Report = shared.Report;
  Taken.AnnotationCopy = shared.AnnotationCopy;
  const uint32_t origin = shared.Origin;
  Taken.SystemTime = shared.SystemTime;
  Taken.GivenTime = shared.GivenTime;
  Taken.RecordTime = shared.RecordTime;
  const uint64_t pointers = shared.PointersAddress;
  if (Taken.Files == 0 || (Taken.Files & ~kHandoverKnownFiles) != 0 ||
      origin > static_cast<uint32_t>(ReportOrigin::Requested) || Taken.ThreadId == 0 ||
      !IsThreadOfProcess(Taken.ThreadId, TheHandler.HostProcessId)) {
    return nullptr;
  }
  Taken.Origin = static_cast<ReportOrigin>(origin);
  if (!CopyException(pointers, Taken)) return nullptr;
  // Copied while the host still asked for this request and no other.
  if (ReadShared(shared.Sequence) != sequence ||
      ExchangeSharedIf(shared.State, kHandoverTaken, kHandoverRequested) != kHandoverRequested) {
    return nullptr;
  }
  return &Taken;
}

bool RequestStillWanted(const TakenRequest& request) {
  HandoverRequest& shared = TheHandler.Section->Request;
  return ReadShared(shared.Sequence) == request.Sequence &&
         ReadShared(shared.State) == kHandoverTaken;
}
