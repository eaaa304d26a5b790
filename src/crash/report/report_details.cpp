/*
 * Gathers an exception and its module into the plain values that FormatRecordDetails turns into
 * text, in one static buffer that each call overwrites.
 */
#include "crash/report/report_details.h"

#include "crash/pure/record_details.h"

namespace {

char Details[kRecordDetailsCapacity];

// The two codes whose parameters name the access and its target.
bool NamesItsAccess(const EXCEPTION_RECORD& record) {
  // The count is checked because a raised exception may carry either code with fewer parameters;
  // elements 0 and 1 are read only past this test.
  return (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION ||
          record.ExceptionCode == EXCEPTION_IN_PAGE_ERROR) &&
         record.NumberParameters >= 2;
}

}  // namespace

const char* FormatReportDetails(const EXCEPTION_RECORD& record, const ModuleOfAddress& module,
                                ReportOrigin origin) {
  const auto address = reinterpret_cast<uintptr_t>(record.ExceptionAddress);
  const bool access = NamesItsAccess(record);
  // With Base 0x10000000, address 0x10001234 gives offset 0x1234; outside any image Base is 0, so
  // the offset is the whole address.
  const RecordDetails details{sizeof(uintptr_t) == 8,
                              module.InModule,
                              module.Name != nullptr ? module.Name : "?",
                              static_cast<uint64_t>(address - module.Base),
                              module.TimeDateStamp,
                              module.SizeOfImage,
                              access,
                              access ? static_cast<uint32_t>(record.ExceptionInformation[0]) : 0,
                              access ? static_cast<uint64_t>(record.ExceptionInformation[1]) : 0,
                              origin};
  FormatRecordDetails(Details, details);
  return Details;
}
