// The clock, sleeping and the ids of this process and thread. Apart from the
// rest of the platform's calls, so that the handler process links these
// alone.
#include "platform/win32_platform.h"

void SleepMilliseconds(uint32_t milliseconds) { Sleep(milliseconds); }

uint32_t MillisecondsTicks() { return GetTickCount(); }

uint64_t ReadSystemTimeStamp() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return (uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
}

SYSTEMTIME LocalTimeOf(uint64_t systemTimeStamp) {
  const FILETIME system{static_cast<DWORD>(systemTimeStamp),
                        static_cast<DWORD>(systemTimeStamp >> 32)};
  FILETIME local;
  SYSTEMTIME time{};
  if (FileTimeToLocalFileTime(&system, &local)) FileTimeToSystemTime(&local, &time);
  return time;
}

SYSTEMTIME ReadLocalTime() {
  SYSTEMTIME time;
  GetLocalTime(&time);
  return time;
}

uint32_t CurrentProcessId() { return GetCurrentProcessId(); }
uint32_t CurrentThreadId() { return GetCurrentThreadId(); }
