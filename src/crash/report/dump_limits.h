// The dump limits: how many dumps the process and each crash site have had,
// and whether another is allowed. Only dumps of exceptions count: a dump the
// host asked for is not limited and counts for nothing.
#pragma once

#include <cstdint>

#include "crash/report/module_lookup.h"
#include "crash/state/crash_state.h"

// The per-site count of an exception of `code` at `address` (in `module`,
// looked up), or null when no per-site limit is set: sites are kept only
// while one is.
uint32_t* SiteDumpsOf(const ReportSettings& settings, uint32_t code, uintptr_t address,
                      const ModuleOfAddress& module);

// Whether the limits allow one more dump at that site (null: no site kept).
bool DumpAllowed(const ReportSettings& settings, const uint32_t* siteDumps);

// Counts a dump written for the process and, when kept, for its site.
void CountDump(uint32_t* siteDumps);

// Whether the limits may refuse the dump of an exception of `code` at
// `address` (in `module`) gone unhandled, which this counts: the first is
// the crash and never refused, but once a filter continued one, or when one
// went unhandled at the same site before, it is no longer surely the crash.
// Sites are kept only while a limit is set (nothing is refused otherwise).
bool UnhandledDumpLimited(const ReportSettings& settings, uint32_t code, uintptr_t address,
                          const ModuleOfAddress& module);
