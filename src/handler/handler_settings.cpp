#include "handler/handler_settings.h"

#include "crash/pure/handover_checks.h"
#include "handler/handler_session.h"
#include "platform/shared_fields.h"

namespace {

HandoverSettings Copy;

// A setter writes for a few microseconds; one that never ends (its thread
// faulted inside) leaves the settings unusable, which is bounded here.
constexpr int kCopyAttempts = 100;

template <size_t N>
void CopyUnits(char16_t (&into)[N], const char16_t (&from)[N]) {
  for (size_t i = 0; i < N; ++i) into[i] = from[i];
}

bool CopyWhole(HandoverSettings& shared, HandoverSettings& copy) {
  for (int attempt = 0; attempt < kCopyAttempts; ++attempt) {
    const int32_t before = ReadShared(shared.Version);
    if ((before & 1) == 0) {
      copy.MiniDumpType = shared.MiniDumpType;
      CopyUnits(copy.LogPath, shared.LogPath);
      CopyUnits(copy.DumpDirectory, shared.DumpDirectory);
      CopyUnits(copy.ProcessNamePrefix, shared.ProcessNamePrefix);
      copy.Upload = shared.Upload;
      if (ReadShared(shared.Version) == before) return true;
    }
    SleepMilliseconds(1);
  }
  return false;
}

// An empty path is none; any other must check out, or the setting is refused.
bool PathSetting(const char16_t* path, const char16_t*& setting) {
  setting = nullptr;
  if (path[0] == u'\0') return true;
  if (!IsAcceptedPath(path, kHandoverPathCapacity)) return false;
  setting = path;
  return true;
}

}  // namespace

HandlerSettings ReadHandlerSettings() { return ReadHandlerSettingsInto(Copy); }

HandlerSettings ReadHandlerSettingsInto(HandoverSettings& copy) {
  HandlerSettings settings{nullptr, nullptr, nullptr, 0, false};
  if (!CopyWhole(TheHandler.Section->Settings, copy)) return settings;
  settings.MiniDumpType = copy.MiniDumpType;
  if (!PathSetting(copy.LogPath, settings.LogPath) ||
      !PathSetting(copy.DumpDirectory, settings.DumpDirectory) ||
      !IsAcceptedNamePart(copy.ProcessNamePrefix, kHandoverPrefixCapacity)) {
    return settings;
  }
  settings.ProcessNamePrefix = copy.ProcessNamePrefix;
  settings.Usable = true;
  return settings;
}
