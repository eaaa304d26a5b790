// Exceptions of recorded codes that passed the handler unrecorded while a
// report setting is in force, noted so that the unhandled filter can tell
// an exception that went unrecorded at its first chance from an earlier one
// of the same thread, code and address that was recorded.
#pragma once

#include <cstdint>

#include "platform/win32_platform.h"

// Notes that an exception of thread `threadId` passed unrecorded. Takes no
// lock: any thread, at any moment, with little stack left.
void NoteUnrecordedPass(uint32_t threadId);

// An exception of a recorded code that goes on unrecorded: while a report
// setting is in force, the unhandled filter learns of it. Returns
// EXCEPTION_CONTINUE_SEARCH, for the handler to return.
LONG PassUnrecorded(LONG threadId);

// The count of passes noted so far, to keep with a recorded exception.
uint32_t UnrecordedPassCount();

// True when thread `threadId` may have passed an exception unrecorded since
// the count was `passesAfter`: one of its passes is noted since, or too many
// passes happened since for the notes to tell.
bool PassedUnrecordedSince(uint32_t threadId, uint32_t passesAfter);
