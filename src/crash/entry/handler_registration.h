// Arming and disarming the crash handler, for the exports and for detach.
#pragma once

// Registers CrashHandlerCallback as the first vectored handler: 1 when this
// call armed it, 0 when it was armed already or the platform refused.
int ArmCrashHandler();

// Removes it: 1 when this call disarmed it, 0 when it was not armed.
int DisarmCrashHandler();

// At process exit: removes the handler and nothing more. The unhandled
// filter stays (the process goes no further), and no lock is taken: the
// threads that the exit ended may have held any of them.
void DisarmCrashHandlerAtExit();

// At FreeLibrary's detach: disarms, and true when nothing of the recorder
// runs any more, so that its state may go. False when a report was in
// progress: then this module stays loaded (and dbghelp with it) until that
// report has ended and beyond, and its state stays as it is.
bool DisarmForUnload();
