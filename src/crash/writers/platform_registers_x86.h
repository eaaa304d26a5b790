// The registers that a record prints, on 32-bit x86.
#pragma once

#include "crash/pure/crash_record_x86.h"

using CrashRegisters = CrashRegistersX86;
