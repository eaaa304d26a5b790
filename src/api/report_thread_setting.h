// The report thread's setting (SetReportThread): whether the recorder keeps a
// thread of its own, while armed, that writes the reports.
#pragma once

#include <cstdint>

// 1: on; 0: off. Refuses any other value (returns 0 and changes nothing);
// otherwise stores it, starts or stops the thread as the setting and arming
// now need, and returns 1.
int ReplaceReportThreadSetting(uint32_t enable);
