// The process's unhandled-exception filter that the recorder installs while
// it is armed and a report setting is in force: it writes the dump (and, as
// needed, the record) of an exception that went unhandled, then calls the
// filter it replaced and returns what that one returns.
#pragma once

#include "platform/win32_platform.h"

// Installs the filter when the recorder is armed and any report setting
// differs from its default, and removes it otherwise: on removal it puts the
// replaced filter back only while its own is still in place, and leaves a
// filter installed after it alone. Called by arming, disarming and the
// report setters, never on the crash path; takes SettingsLock.
void RefreshUnhandledFilter();

// The filter itself. It stays callable while the module is loaded, installed
// or not, since a filter installed after it may have kept its address: then
// it only calls the filter it replaced.
LONG WINAPI UnhandledCrashFilter(EXCEPTION_POINTERS* pointers);
