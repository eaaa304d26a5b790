// Stack budget of a report on 32-bit x86: how much of the faulting thread's
// stack, below the handler's own frame, each part needs before it starts.
// The handler skips a part when less is left, so that no report is cut off
// half way by a stack overflow (which ends only the thread, holding whatever
// lock it had, and leaves a 0-byte dump).
//
// Measured under Wine 8 (tests/edge, "needs": the stack filled with a pattern
// below the raise, one part run, the deepest overwritten byte found), beyond
// the 1.5 KiB that Wine's own dispatch of the exception takes:
//   waiting for another thread's report   0.4 KiB
//   the record (clock, CreateFileW, WriteFile)   2.3 KiB
//   the dump (MiniDumpWriteDump; the same for each dump type tried)   20.6 KiB
// Windows' own calls beneath ours may need more (its dbghelp is not Wine's),
// so each threshold keeps at least twice the measured figure: a report that
// needs more than this on some system is the rarer loss than a dump never
// written for a crash deep in a recursion.
#pragma once

#include <cstdint>

// The pages at the stack's bottom that can never be used: Wine keeps two
// 4 KiB pages there, Windows its guard page and the page below it.
constexpr uint32_t kStackGuardReserve = 8 * 1024;

// Less than this left: the exception passes at once, untouched.
constexpr uint32_t kReportWaitStackNeed = 2 * 1024;

// Less than this left: no record and no dump, though the exception still
// waits for another thread's report in progress.
constexpr uint32_t kRecordStackNeed = 8 * 1024;

// Less than this left: the record is written, the dump is not.
constexpr uint32_t kDumpStackNeed = 44 * 1024;

// With the report thread on, less than this room (StackRoomBelow): the
// exception passes at once, untouched. Handing the report over and waiting
// for it takes 180 B (Wine 8) and 380 B (Wine 10) beyond the dispatch, the
// handler's own frames included (tests/edge); a stack overflow leaves a
// handler 2,687 B and 723 B (tests/probes), which is all it has: so this
// keeps a margin of half the need, not twice it. (Waiting for another
// thread's report takes more: below kReportWaitStackNeed the exception
// passes at once.)
constexpr uint32_t kHandOverStackNeed = 512;
