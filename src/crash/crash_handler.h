// The vectored exception handler that turns each recorded exception into a
// crash record and a minidump, and then lets it go on.
#pragma once

#include <cstdint>

#include "../platform/win32_platform.h"

// How long an exception on another thread waits for the report in progress
// to end. A whole report of the usual dump types takes well under a second
// under Wine on x86; a 64-bit one under Wine 8 takes 1 to 3 s alone and was
// seen to take over 10 s with the machine's every core busy: 30 s covers
// that three times over. A report that waits on a lock the waiting thread
// holds (the loader's or the heap's, taken when it faulted) never ends; then
// the waiting thread goes on after 30 s, and its exception ends the process
// as it would have without the recorder, late but surely.
constexpr uint32_t kReportWaitBoundMs = 30000;

// Always returns EXCEPTION_CONTINUE_SEARCH: the recorder never handles an
// exception, it only writes it down.
LONG CALLBACK CrashHandlerCallback(EXCEPTION_POINTERS* pointers);
