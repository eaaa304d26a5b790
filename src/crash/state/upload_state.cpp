#include "crash/state/upload_state.h"

#include "crash/pure/upload_url.h"
#include "crash/state/crash_state.h"

namespace {

struct UploadSettingState {
  volatile LONG Busy;      // one setter at a time: a short spin, setters only
  SecretPipe Url;          // the URL, in the pipe's buffer; no ends when none is set
  volatile LONG Sequence;  // rises with each change of the URL
  volatile LONG PerDay;    // 0 until set: the default
  volatile LONG Flags;
};
UploadSettingState TheUploadSetting;

void Take() {
  while (CompareExchange(&TheUploadSetting.Busy, 1, 0) != 0) YieldToOtherThreads();
}
void Release() { AtomicWrite(&TheUploadSetting.Busy, 0); }

}  // namespace

int ReplaceUploadUrl(const char16_t* url) {
  SecretPipe replacement{};
  if (url != nullptr && url[0] != u'\0') {
    UploadUrl parsed{};
    if (!ParseUploadUrl(url, parsed)) return 0;
    // Straight from the caller's text into the pipe.
    if (!StoreInSecretPipe(replacement, url, static_cast<uint32_t>(parsed.Length))) return 0;
  }
  Take();
  SecretPipe old = TheUploadSetting.Url;
  TheUploadSetting.Url = replacement;
  AtomicIncrement(&TheUploadSetting.Sequence);
  Release();
  // The old URL goes with its pipe.
  CloseSecretPipe(old);
  return 1;
}

int ReplaceUploadOptions(uint32_t perDay, uint32_t flags) {
  if (perDay < 1 || perDay > kMostUploadsPerDay || (flags & ~kHandoverUploadDeletesSent) != 0) {
    return 0;
  }
  Take();
  AtomicWrite(&TheUploadSetting.PerDay, static_cast<LONG>(perDay));
  AtomicWrite(&TheUploadSetting.Flags, static_cast<LONG>(flags));
  AtomicIncrement(&TheUploadSetting.Sequence);
  Release();
  return 1;
}

uint32_t UploadSettingSequence() {
  return static_cast<uint32_t>(AtomicRead(&TheUploadSetting.Sequence));
}

HandoverUpload HandUploadTo(HANDLE process) {
  HandoverUpload upload{};
  Take();
  upload.Sequence = static_cast<uint32_t>(AtomicRead(&TheUploadSetting.Sequence));
  const auto perDay = static_cast<uint32_t>(AtomicRead(&TheUploadSetting.PerDay));
  upload.PerDay = perDay == 0 ? kDefaultUploadsPerDay : perDay;
  upload.Flags = static_cast<uint32_t>(AtomicRead(&TheUploadSetting.Flags));
  if (process != nullptr && TheUploadSetting.Url.Read != nullptr &&
      !HandSecretPipeTo(TheUploadSetting.Url, process, upload.UrlRead, upload.UrlWrite)) {
    upload.UrlRead = 0;
    upload.UrlWrite = 0;
  }
  Release();
  return upload;
}

void ReleaseUploadSettings() {
  Take();
  CloseSecretPipe(TheUploadSetting.Url);
  Release();
}
