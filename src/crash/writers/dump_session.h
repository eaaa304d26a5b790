// The recorder's own dbghelp symbol session, through which every dump is
// written: under Wine a dump through a process handle with no session pays
// for a session made and ended for it, with every module loaded into it,
// many times what the dump itself costs (docs/behaviour.md).
#pragma once

// Opens the session when the recorder is armed and has none, and ends it when
// the recorder is disarmed and has one. Called by arming and disarming (so
// also by an unload), never on the crash path nor at process exit. Every
// dbghelp call of the recorder, these and the dumps, is made under
// DumpLock: this waits for a dump in progress a bounded time and, past it,
// leaves the session as it is (a later refresh sees to it). Inside the
// loader lock (arming in a DllMain) no session is opened: the dumps are
// then written as without one.
void RefreshDumpSession();
