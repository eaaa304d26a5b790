// The executable-name prefix of every dump name, made once at attach.
#pragma once

// Allocates ProcessNamePrefix and fills it from the executable's path; when
// the path cannot be read or split it stays empty. Only a failed allocation
// leaves it null, and the dump names then carry no prefix. Called once at
// attach, after the locks, before any handler can be armed; it uses the heap,
// so it never runs on the crash path.
void ComputeProcessNamePrefix();
