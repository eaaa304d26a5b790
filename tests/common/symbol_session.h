// A symbol session for test hosts that write many dumps.
#pragma once

// Opens this process's symbol session without loading any module into it.
// Under Wine, MiniDumpWriteDump in a process with no session makes one and
// reads every module, and a session opened with the modules loaded keeps
// them: 64-bit Wine 8 then copies each module's unwind data into the dump
// (some 7,000 memory ranges: 1 to 3 s and 200 KB a dump). With an empty
// session the dump takes tens of milliseconds on either architecture and
// still holds the threads with their contexts and stacks and the module
// list, which is what the tests read back. The recorder itself never opens
// a session: a host's dumps are as its platform makes them.
bool OpenEmptySymbolSession();
