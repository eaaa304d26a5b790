/*
 * Formats the detail lines of a crash record and the log entry for an unhandled exception into
 * buffers of fixed size. The detail lines are appended one by one, a running length giving each
 * its start and the room left, while the unhandled entry is a single formatting call. In both, a
 * flag picks addresses of 16 or 8 digits, and the short form drops the upper 32 bits first.
 */
#include "crash/pure/record_details.h"

#include "crash/pure/bounded_format.h"

namespace {

// Null means the kind has no word; the caller then prints the number, so kind 2 becomes
// "access=0x2".
const char* AccessText(uint32_t kind) {
  switch (kind) {
    case 0:
      return "read";
    case 1:
      return "write";
    case 8:
      return "execute";
    default:
      return nullptr;
  }
}

// A value outside the enumeration also reaches the last return, so the result is never null.
const char* OriginText(ReportOrigin origin) {
  switch (origin) {
    case ReportOrigin::Unhandled:
      return "unhandled";
    case ReportOrigin::Requested:
      return "requested";
    case ReportOrigin::FirstChance:
      break;
  }
  return "first-chance";
}

}  // namespace

size_t FormatRecordDetails(char (&buffer)[kRecordDetailsCapacity], const RecordDetails& d) {
  size_t length = 0;
  // Each line goes after the last; a cut line leaves the rest no room.
  const auto line = [&](const char* format, auto... values) {
    length +=
        FormatBounded<char>(buffer + length, kRecordDetailsCapacity - length, format, values...);
  };
  if (d.InModule) {
    line("    module=%s+0x%llx stamp=%08x size=%08x\r\n", d.ModuleName, d.ModuleOffset,
         d.TimeDateStamp, d.SizeOfImage);
  } else {
    line("    module=none\r\n");
  }
  if (d.HasAccess) {
    // The width in %08llx is only a minimum: unmasked, 0xFFFFFFFF80001000 would print 16 digits
    // instead of 80001000.
    const uint64_t target = d.WideAddresses ? d.AccessTarget : d.AccessTarget & 0xFFFFFFFFu;
    const char* const kind = AccessText(d.AccessKind);
    if (kind != nullptr) {
      line(d.WideAddresses ? "    access=%s target=%016llx\r\n" : "    access=%s target=%08llx\r\n",
           kind, target);
    } else {
      line(d.WideAddresses ? "    access=0x%x target=%016llx\r\n"
                           : "    access=0x%x target=%08llx\r\n",
           d.AccessKind, target);
    }
  }
  line("    seen=%s\r\n", OriginText(d.Origin));
  return length;
}

size_t FormatUnhandledEntry(char (&buffer)[kUnhandledEntryCapacity], const CrashTime& t,
                            uint32_t processId, uint32_t threadId, const CrashException& exception,
                            bool wideAddresses, const CrashTime& r) {
  // Both formats share one argument list, so a field added, removed or moved in one must change in
  // the other.
  const char* const format = wideAddresses
                                 ? "%04d-%02d-%02d %02d:%02d:%02d.%03d\r\n"
                                   "    unhandled  pid=%d  tid=%d(%x)  addr=%016llx  code=%08x\r\n"
                                   "    record=%04d-%02d-%02d %02d:%02d:%02d.%03d\r\n"
                                 : "%04d-%02d-%02d %02d:%02d:%02d.%03d\r\n"
                                   "    unhandled  pid=%d  tid=%d(%x)  addr=%08llx  code=%08x\r\n"
                                   "    record=%04d-%02d-%02d %02d:%02d:%02d.%03d\r\n";
  const uint64_t address = wideAddresses ? exception.Address : exception.Address & 0xFFFFFFFFu;
  // The thread id goes in twice, as signed decimal and as hexadecimal; an id above 0x7FFFFFFF
  // shows as negative in the decimal field.
  return FormatBounded<char>(
      buffer, kUnhandledEntryCapacity, format, t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second,
      t.Milliseconds, static_cast<int32_t>(processId), static_cast<int32_t>(threadId), threadId,
      address, exception.Code, r.Year, r.Month, r.Day, r.Hour, r.Minute, r.Second, r.Milliseconds);
}
