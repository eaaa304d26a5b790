// What the module does when it is attached to and detached from a process.
#pragma once

// Creates the locks, then computes the executable-name prefix of dump names.
void AttachCrashRecorder();

// Disarms a handler that is still armed, deletes the locks and releases
// everything the recorder owns, so that load and unload cycles leak nothing.
void DetachCrashRecorder();
