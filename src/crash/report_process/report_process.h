// The report process: a process of the recorder's own, started ahead of any
// crash, that writes each report from outside the crashing process
// (src/handler/), so that no lock of the host's, the loader's or the heap's
// among them, can hold its report.
#pragma once

#include <cstdint>

// Replaces the handler's path (1 to 259 units; null or empty: off). A new
// path starts a new handler, which must answer within a bound; only then is
// the one before it stopped and the path kept. Returns 1 when the handler
// runs and has answered (or it was turned off), 0 when the new one was
// refused, and then nothing changed. Never on the crash path; takes
// ReportProcessLock.
int ReplaceReportProcess(const char16_t* path);

// Starts a handler when a path is set and none runs (one that ended is
// cleaned up first), or stops it when the recorder is not armed: called by
// arming and disarming.
void RefreshReportProcess(bool armed);

// Stops the handler, at the module's detach.
void StopReportProcess();

// Writes the settings that the handler needs (the log, the dump folder, the
// dump type, the dump names' prefix) into the section, as they are now:
// called by their setters after each change, never on the crash path.
void PublishReportProcessSettings();
