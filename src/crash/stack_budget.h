// How much of the faulting thread's stack each part of a report needs. The
// figures differ per architecture, so each has its own file of them.
#pragma once

#if defined(_WIN64)
#include "stack_budget_x64.h"
#else
#include "stack_budget_x86.h"
#endif
