// The handler's uploads (src/upload/): a thread of its own, started once
// the host hands over an upload URL, that sends every whole report of the
// dump folder: at first those of earlier runs, then each one the handler
// writes, once the host has had its answer. It never holds up a report:
// the handler's loop only wakes it.
#pragma once

// After each wake of the loop: starts the thread, or tells it, when the
// host's upload settings changed.
void NoteUploadSettings();
// After a request was served: the thread looks for what became whole.
void NoteReportServed();
