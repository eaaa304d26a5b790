// The upload's settings: the URL of the endpoint, a secret that this
// process never keeps in its own memory (it waits in a pipe's buffer for
// the handler, platform/secret_pipe.h), and the options (the day's bound,
// deleting a dump once sent). Their setters and the report process's start
// use them; the crash path never does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crash/pure/handover_section.h"
#include "platform/secret_pipe.h"

// Null or empty: no upload (the default), 1. A URL ParseUploadUrl takes: 1.
// Anything else: 0, and nothing changed.
int ReplaceUploadUrl(const char16_t* url);

// perDay 1 to 1000 and flags of kHandoverUploadDeletesSent only: 1. Else 0,
// and nothing changed.
int ReplaceUploadOptions(uint32_t perDay, uint32_t flags);
// Rises with every change of the URL or the options.
uint32_t UploadSettingSequence();

// What the handler `process` needs to upload: the options, the sequence,
// and both ends of the URL's pipe duplicated into it (which it reads the
// URL from, puts it back into for the next handler, and closes); no ends
// with no URL set, or a process that would not take them.
HandoverUpload HandUploadTo(HANDLE process);

// At detach: the pipe closed, and the URL with it.
void ReleaseUploadSettings();
