// The host's settings as one report reads them: copied out of the section
// whole (never while a setter of the host writes them) and checked.
#pragma once

#include <cstdint>

#include "crash/pure/handover_section.h"

struct HandlerSettings {
  // Null when none is set, or what is set does not check out.
  const char16_t* LogPath;
  const char16_t* DumpDirectory;  // null: the handler's current folder, the host's at the start
  const char16_t* ProcessNamePrefix;
  uint32_t MiniDumpType;
  bool Usable;  // false: a copy could not be had whole, or a setting is refused
};

// Valid until the next call.
HandlerSettings ReadHandlerSettings();
// The same into a copy of the caller's, for a thread of its own (the
// upload's); valid while `copy` is.
HandlerSettings ReadHandlerSettingsInto(HandoverSettings& copy);
