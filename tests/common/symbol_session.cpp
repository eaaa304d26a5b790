/*
 * Starts dbghelp for the current process with its default symbol search path.
 */
#include "common/symbol_session.h"

#include <windows.h>

#include <dbghelp.h>

bool OpenEmptySymbolSession() { return SymInitialize(GetCurrentProcess(), nullptr, FALSE) != 0; }
