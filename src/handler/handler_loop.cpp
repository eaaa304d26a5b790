#include "handler/handler_loop.h"

#include "handler/handler_session.h"
#include "handler/report_files.h"
#include "handler/request_intake.h"
#include "handler/upload_worker.h"
#include "platform/shared_fields.h"

uint32_t RunHandlerLoop() {
  for (;;) {
    const HandlerWake woke = WaitForWorkOrHostEnd(TheHandler.Work, TheHandler.Host);
    if (woke == HandlerWake::HostEnded) return kHandlerEnded;
    if (woke == HandlerWake::Failed) return kHandlerWaitFailed;
    if (ReadShared(TheHandler.Section->Stop) != 0) {
      return kHandlerEnded;
    }
    // What the host asks for now; the host's reports after one it left past
    // its bound wait until the handler has come this far.
    const int32_t looked = ReadShared(TheHandler.Section->Request.Sequence);
    TakenRequest* const request = TakeRequest();
    if (request != nullptr) ServeRequest(*request);
    WriteShared(TheHandler.Section->Answer.Finished,
                request != nullptr ? request->Sequence : looked);
    if (request != nullptr) NoteReportServed();
    NoteUploadSettings();
  }
}
