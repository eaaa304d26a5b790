// The vectored exception handler that turns each recorded exception into a
// crash record and a minidump, and then lets it go on.
#pragma once

#include <cstdint>

#include "crash/state/report_guard.h"
#include "platform/win32_platform.h"

// Always returns EXCEPTION_CONTINUE_SEARCH: the recorder never handles an
// exception, it only writes it down.
LONG CALLBACK CrashHandlerCallback(EXCEPTION_POINTERS* pointers);
