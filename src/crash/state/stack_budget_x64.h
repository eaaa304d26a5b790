// Stack budget of a report on x86-64, in the terms of stack_budget_x86.h;
// the measurements: docs/internals.md, "The stack budget".
#pragma once

#include <cstdint>

constexpr uint32_t kStackGuardReserve = 8 * 1024;
// Over twice a wait's measured need (which grew to 1.4 KiB in one run).
constexpr uint32_t kReportWaitStackNeed = 3 * 1024;
// Over twice the record's.
constexpr uint32_t kRecordStackNeed = 8 * 1024;
// Twice the dump's.
constexpr uint32_t kDumpStackNeed = 64 * 1024;
// The hand-over's need with a third to spare.
constexpr uint32_t kHandOverStackNeed = 768;
