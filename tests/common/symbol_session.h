// A symbol session for test hosts that write many dumps.
#pragma once

// Opens this process's symbol session, on its pseudo handle, without loading
// any module into it: for the dumps that a test host writes itself (the
// benchmarks' floors, the probes). Under Wine, MiniDumpWriteDump through a
// handle with no session makes one and reads every module, and a session
// opened with the modules loaded keeps them: 64-bit Wine 8 then copies each
// module's unwind data into the dump (some 7,000 memory ranges: 1 to 3 s and
// 200 KB a dump). Through an empty session the dump takes tens of
// milliseconds on either architecture and still holds the threads with their
// contexts and stacks and the module list. The recorder's own dumps go
// through a session of its own (src/crash/writers/dump_session.h), whether
// or not the host has one.
bool OpenEmptySymbolSession();
