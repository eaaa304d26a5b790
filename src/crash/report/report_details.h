// The detail lines of a record in format 1, from the exception and the
// module of its address.
#pragma once

#include "crash/pure/crash_types.h"
#include "crash/report/module_lookup.h"
#include "platform/win32_platform.h"

// Formats them into a buffer that only the report guard's holder touches,
// valid until its next call. `module` was looked up with its name.
const char* FormatReportDetails(const EXCEPTION_RECORD& record, const ModuleOfAddress& module,
                                ReportOrigin origin);
