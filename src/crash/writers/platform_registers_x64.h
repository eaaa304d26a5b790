// The registers that a record prints, on x86-64.
#pragma once

#include "crash/pure/crash_record_x64.h"

using CrashRegisters = CrashRegistersX64;
