// The vectored exception handler that turns each recorded exception into a
// crash record and a minidump, and then lets it go on.
#pragma once

#include <cstdint>

#include "../platform/win32_platform.h"
#include "report_guard.h"

// Always returns EXCEPTION_CONTINUE_SEARCH: the recorder never handles an
// exception, it only writes it down.
LONG CALLBACK CrashHandlerCallback(EXCEPTION_POINTERS* pointers);
