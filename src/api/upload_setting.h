// The upload's setters as the exports call them: the settings changed
// (crash/state/upload_state.h), then handed to a handler that runs.
#pragma once

#include <cstdint>

int ReplaceUploadUrlSetting(const char16_t* url);
int ReplaceUploadOptionsSetting(uint32_t perDay, uint32_t flags);
