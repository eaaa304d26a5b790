// Stack budget of a report on x86-64, in the terms of stack_budget_x86.h.
// Provisional: under Wine 8 only the whole 64-bit report was measured (about
// 43 KiB, against 22 KiB on x86), not each part. Until tests/edge measures
// the parts on this architecture, each x86 figure is scaled by two and a
// half (the whole report's ratio is about two), rounded up to 4 KiB pages.
#pragma once

#include <cstdint>

constexpr uint32_t kStackGuardReserve = 8 * 1024;
constexpr uint32_t kReportWaitStackNeed = 8 * 1024;
constexpr uint32_t kRecordStackNeed = 20 * 1024;
constexpr uint32_t kDumpStackNeed = 112 * 1024;
