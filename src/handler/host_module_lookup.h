// The module of an address of the host, found from outside: the same answer
// that the host's own lookup (crash/report/module_lookup.h) gives, from the
// host's memory as VirtualQueryEx and ReadProcessMemory show it.
#pragma once

#include <cstdint>

#include "crash/report/module_lookup.h"

// With its name, always; valid until the next call.
ModuleOfAddress LookUpHostModule(uint64_t address);
