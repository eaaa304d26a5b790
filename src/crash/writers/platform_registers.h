// The register record of the architecture the build targets.
#pragma once

#if defined(_WIN64)
#include "crash/writers/platform_registers_x64.h"
#else
#include "crash/writers/platform_registers_x86.h"
#endif
