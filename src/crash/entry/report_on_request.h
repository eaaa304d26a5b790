// A report that the host asks for: no exception, the calling thread's own
// context, a code of the host's choosing.
#pragma once

#include <cstdint>

// Writes a record and a dump of the calling thread as it stands at the call,
// with `code` as the exception code, through the same writers and settings
// as a crash, whatever the dump policy and limits. Waits, bounded, for
// another thread's report to end first. Returns 1 when every file the
// settings call for was written whole (with no log set, the dump alone),
// 0 otherwise, and 0 at once when called during the thread's own report.
int WriteReportOnRequest(uint32_t code);
