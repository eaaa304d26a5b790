// Stack budget of a report on 32-bit x86, in bytes below the handler's own
// frame. Placeholder figures until measured.
#pragma once

#include <cstdint>

constexpr uint32_t kStackGuardReserve = 8 * 1024;
constexpr uint32_t kReportWaitStackNeed = 2 * 1024;
constexpr uint32_t kRecordStackNeed = 8 * 1024;
constexpr uint32_t kDumpStackNeed = 44 * 1024;
