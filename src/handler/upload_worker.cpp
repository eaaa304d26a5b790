#include "handler/upload_worker.h"

#include "crash/pure/upload_url.h"
#include "handler/handler_session.h"
#include "handler/handler_settings.h"
#include "platform/shared_fields.h"
#include "upload/platform/upload_platform.h"
#include "upload/pure/spool_rules.h"
#include "upload/spool.h"

namespace {

struct UploadWorker {
  HANDLE Thread;
  HANDLE Wake;
  uint32_t NotedSequence;  // the settings' version last noted
  bool Noted;
  // The thread's own, from here on.
  HandoverSettings Copy;
  uint32_t TakenSequence;
  bool TakenAny;
  char16_t Url[kUploadUrlCapacity];
  uint32_t UrlLength;
  uint32_t PerDay;
  bool DeleteSent;
};
UploadWorker TheWorker;

// The URL and the options, when the host changed them: the URL's pipe is
// read once and closed.
void TakeUploadSettings(const HandoverUpload& upload) {
  if (TheWorker.TakenAny && upload.Sequence == TheWorker.TakenSequence) return;
  TheWorker.TakenAny = true;
  TheWorker.TakenSequence = upload.Sequence;
  TheWorker.PerDay = upload.PerDay >= 1 && upload.PerDay <= kMostUploadsPerDay
                         ? upload.PerDay
                         : kDefaultUploadsPerDay;
  TheWorker.DeleteSent = (upload.Flags & kHandoverUploadDeletesSent) != 0;
  TheWorker.UrlLength = 0;
  TheWorker.Url[0] = u'\0';
  if (upload.UrlRead == 0 || upload.UrlWrite == 0) return;
  const HANDLE read = InheritedHandle(upload.UrlRead);
  const HANDLE write = InheritedHandle(upload.UrlWrite);
  if (read == nullptr || write == nullptr) return;
  uint32_t length = 0;
  if (TakeSecretFromPipe(read, write, TheWorker.Url, kUploadUrlCapacity, length)) {
    TheWorker.UrlLength = length;
  }
}

DWORD WINAPI RunUploads(void*) {
  while (WaitForUploadWork(TheWorker.Wake, TheHandler.Host)) {
    const HandlerSettings settings = ReadHandlerSettingsInto(TheWorker.Copy);
    if (!settings.Usable) continue;
    TakeUploadSettings(TheWorker.Copy.Upload);
    if (TheWorker.UrlLength == 0 || settings.LogPath == nullptr) continue;
    SpoolSettings spool{};
    spool.Url = TheWorker.Url;
    spool.DumpFolder = settings.DumpDirectory != nullptr ? settings.DumpDirectory : u".";
    spool.LogFile = settings.LogPath;
    spool.UploadsPerDay = TheWorker.PerDay;
    spool.DeleteSentDumps = TheWorker.DeleteSent;
    UploadPendingReports(spool);
  }
  return 0;
}

}  // namespace

void NoteUploadSettings() {
  // Every publication of the host's settings changes their version; the
  // thread reads them whole and sees what changed.
  HandoverSettings& shared = TheHandler.Section->Settings;
  const auto version = static_cast<uint32_t>(ReadShared(shared.Version));
  if (TheWorker.Noted && version == TheWorker.NotedSequence) return;
  TheWorker.Noted = true;
  TheWorker.NotedSequence = version;
  if (TheWorker.Thread == nullptr) {
    // Started for the first URL only (a glance: the thread reads the
    // settings whole): a host that uploads nothing runs no thread for it.
    if (shared.Upload.UrlRead == 0) return;
    TheWorker.Wake = CreateUploadEvent();
    if (TheWorker.Wake == nullptr) return;
    TheWorker.Thread = StartUploadThread(RunUploads);
    if (TheWorker.Thread == nullptr) return;
  }
  WakeUploadThread(TheWorker.Wake);
}

void NoteReportServed() {
  if (TheWorker.Thread != nullptr) WakeUploadThread(TheWorker.Wake);
}
