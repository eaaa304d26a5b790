// The scenarios of the stress host; each takes the host's whole command
// line and returns its exit code (0 when every check of the host passed).
#pragma once

int RunConcurrentCrashes(int argc, wchar_t** argv);
int RunSharedLog(int argc, wchar_t** argv);
int RunFaultDuringReport(int argc, wchar_t** argv);
int RunFaultInSetter(int argc, wchar_t** argv);
int RunLoadCycles(int argc, wchar_t** argv);
