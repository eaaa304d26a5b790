// Stack budget of a report on x86-64, in the terms of stack_budget_x86.h.
//
// Measured under Wine 8 and Wine 10 (tests/edge, "needs"), beyond the
// 1.8 to 3.7 KiB that Wine's own dispatch of the exception takes:
//   waiting for another thread's report   0.7 to 0.9 KiB
//   the record (clock, CreateFileW, WriteFile)   2.8 to 3.0 KiB
//   the dump (MiniDumpWriteDump; the same for each dump type tried)   29.9 to 31.8 KiB
// As on x86, each threshold keeps at least twice the measured figure for
// Windows' own calls, which may need more than Wine's.
#pragma once

#include <cstdint>

constexpr uint32_t kStackGuardReserve = 8 * 1024;
constexpr uint32_t kReportWaitStackNeed = 2 * 1024;
constexpr uint32_t kRecordStackNeed = 8 * 1024;
constexpr uint32_t kDumpStackNeed = 64 * 1024;
// The hand-over takes 384 B (Wine 8) and 576 B (Wine 10) beyond the
// dispatch; a stack overflow leaves a handler 1,695 to 1,887 B (Wine 8) and
// 111 B (Wine 10, a worker: too little).
constexpr uint32_t kHandOverStackNeed = 768;
