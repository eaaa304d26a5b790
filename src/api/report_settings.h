// The report settings: the dump policy, the dump limits and the record
// format. Each setter refuses a value it does not know (returns 0 and
// changes nothing), stores a known one whole and returns 1, and then
// installs or removes the unhandled-exception filter as the settings now
// need it while armed.
#pragma once

#include <cstdint>

// 0: a dump for every recorded exception; 1: only for one that goes
// unhandled.
int ReplaceDumpPolicy(uint32_t policy);

// Dumps in the life of the process, and at one crash site; 0: no limit.
// Every pair of values is known.
int ReplaceDumpLimits(uint32_t perProcess, uint32_t perSite);

// 0: the record alone; 1: with its detail lines.
int ReplaceRecordFormat(uint32_t format);
