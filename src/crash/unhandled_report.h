// The report of an exception that went unhandled, written by the recorder's
// unhandled-exception filter on the faulting thread.
#pragma once

#include "../platform/win32_platform.h"

// For a recorded code: when its first chance was recorded, the dump that it
// lacks (named with that record's time, whatever the dump policy and
// limits) and, in record format 1, the log's entry that names that record;
// when it was not, a record of its own and a dump. Within the report
// guard's rules (the thread's own report in progress: nothing; another
// thread's: waits, bounded) and the stack's.
void ReportUnhandledException(EXCEPTION_POINTERS* pointers);
