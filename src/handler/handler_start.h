// The handler's start: its command line parsed, each handle checked, the
// section mapped and checked, and the answer given to the host.
#pragma once

#include <cstdint>

// Fills TheHandler and answers the host; kHandlerEnded when it did, else the
// exit code that says what was refused (nothing was answered then).
uint32_t StartHandler();
