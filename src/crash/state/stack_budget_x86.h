// Stack budget of a report on 32-bit x86: how much of the faulting thread's
// stack, below the handler's own frame, each part needs before it starts.
// The handler skips a part when less is left, so that no report is cut off
// half way by a stack overflow (which ends only the thread, holding whatever
// lock it had, and leaves a 0-byte dump). What each part was measured to
// take, and on which Wine: docs/internals.md, "The stack budget".
#pragma once

#include <cstdint>

// The pages at the stack's bottom that can never be used: Wine keeps two
// 4 KiB pages there, Windows its guard page and the page below it.
constexpr uint32_t kStackGuardReserve = 8 * 1024;

// Less than this left: the exception passes at once, untouched. Five times
// what a wait for another thread's report was measured to take.
constexpr uint32_t kReportWaitStackNeed = 2 * 1024;

// Less than this left: no record and no dump, though the exception still
// waits for another thread's report in progress. Over three times the
// record's measured need.
constexpr uint32_t kRecordStackNeed = 8 * 1024;

// Less than this left: the record is written, the dump is not. Twice the
// dump's measured need, for Windows' own dbghelp, which may take more.
constexpr uint32_t kDumpStackNeed = 44 * 1024;

// With the report thread on, less than this room (StackRoomBelow): the
// exception passes at once, untouched. A stack overflow leaves its handler
// little more than this, which is all it has: so this keeps half the
// hand-over's measured need as margin, not twice it.
constexpr uint32_t kHandOverStackNeed = 512;
