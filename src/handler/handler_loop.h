// The handler's main loop: one request at a time, until its host ends or
// asks it to.
#pragma once

#include <cstdint>

// Returns the handler's exit code.
uint32_t RunHandlerLoop();
