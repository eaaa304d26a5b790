// The process's unhandled-exception filter that the recorder installs while
// it is armed and a report setting is in force: it writes the dump (and, as
// needed, the record) of an exception that went unhandled, then calls the
// filter below it and returns what that one returns.
#pragma once

#include "platform/win32_platform.h"

// Installs the filter when the recorder is armed and any report setting
// differs from its default, and removes it otherwise: on removal it puts the
// filter below it back only while its own is still in place, and leaves a
// filter installed after it alone. Installed again over a filter that took
// its place (and so may call it), it calls that one first and, when that one
// calls it, the one it called before. Called by arming, disarming and the
// report setters, never on the crash path; takes SettingsLock.
void RefreshUnhandledFilter();

// The filter itself. It stays callable while the module is loaded, installed
// or not, since a filter installed after it may have kept its address: then
// it only calls the filters below it.
LONG WINAPI UnhandledCrashFilter(EXCEPTION_POINTERS* pointers);

// Gives back the thread-local slot that the filter took when it was first
// installed; at detach, once disarmed.
void ReleaseUnhandledFilterSlot();
