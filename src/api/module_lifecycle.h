// What the module does when it is attached to and detached from a process.
#pragma once

// Creates the locks, then computes the executable-name prefix of dump names
// (for a module that an unload kept loaded, the state is there already).
void AttachCrashRecorder();

// Disarms a handler that is still armed (which stops the report thread),
// deletes the locks and releases everything the recorder owns, so that load
// and unload cycles leak nothing. An unload that meets a report in progress
// disarms and keeps the module loaded instead, its state as it is, so that
// the report ends whole (DisarmForUnload).
void DetachCrashRecorder();

// At process exit: disarms the handler and frees nothing (the report thread
// has been ended by the system). The other threads
// have been ended wherever they were, and may have left a lock of ours or
// the heap's held or half-changed; Microsoft's guidance for a detach during
// process termination is to leave the memory to the system.
void LeaveCrashRecorderAtExit();
