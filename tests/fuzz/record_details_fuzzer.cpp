// FormatRecordDetails and FormatUnhandledEntry against snprintf of the same
// layout, typed out again here.
//
// Input: a flag byte (bit 0: 16-digit addresses, bit 1: in a module, bit 2:
// an access line; bits 3 and 4: the origin), the module offset (64 bits),
// stamp and size (32), the access kind (32) and target (64), the eight time
// fields twice, process and thread id, code and address (64 bits), then the
// module name's length (taken modulo 256) and its characters (printable ASCII
// as the recorder makes them: each byte folded into 0x20 to 0x7E). Both texts
// must equal the reference, whole, NUL-terminated within their buffers.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "crash/pure/record_details.h"
#include "fuzz_input.h"

namespace {

std::string Hex(uint64_t value, bool wide) {
  char text[24];
  if (wide) {
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  } else {
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
  }
  return text;
}

std::string Time(const CrashTime& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", int{t.Year}, int{t.Month},
                int{t.Day}, int{t.Hour}, int{t.Minute}, int{t.Second}, int{t.Milliseconds});
  return text;
}

std::string Reference(const RecordDetails& d) {
  char text[600];
  std::string out;
  if (d.InModule) {
    std::snprintf(text, sizeof text, "    module=%s+0x%llx stamp=%08x size=%08x\r\n", d.ModuleName,
                  static_cast<unsigned long long>(d.ModuleOffset), unsigned{d.TimeDateStamp},
                  unsigned{d.SizeOfImage});
    out += text;
  } else {
    out += "    module=none\r\n";
  }
  if (d.HasAccess) {
    std::string kind;
    if (d.AccessKind == 0) {
      kind = "read";
    } else if (d.AccessKind == 1) {
      kind = "write";
    } else if (d.AccessKind == 8) {
      kind = "execute";
    } else {
      std::snprintf(text, sizeof text, "0x%x", unsigned{d.AccessKind});
      kind = text;
    }
    out += "    access=" + kind + " target=" + Hex(d.AccessTarget, d.WideAddresses) + "\r\n";
  }
  const char* origins[] = {"first-chance", "unhandled", "requested"};
  out += std::string("    seen=") + origins[static_cast<int>(d.Origin)] + "\r\n";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  const uint8_t flags = in.Byte();
  RecordDetails d{};
  d.WideAddresses = (flags & 1) != 0;
  d.InModule = (flags & 2) != 0;
  d.HasAccess = (flags & 4) != 0;
  d.Origin = static_cast<ReportOrigin>(((flags >> 3) & 3) % 3);
  d.ModuleOffset = in.U64();
  d.TimeDateStamp = in.U32();
  d.SizeOfImage = in.U32();
  d.AccessKind = in.U32();
  d.AccessTarget = in.U64();
  const CrashTime time = ReadCrashTime(in);
  const CrashTime recordTime = ReadCrashTime(in);
  const uint32_t processId = in.U32();
  const uint32_t threadId = in.U32();
  const CrashException exception{in.U32(), in.U64()};
  std::string name = ReadUnits<char>(in, in.Byte() % kModuleNameCapacity, 'n');
  for (char& c : name) c = static_cast<char>(0x20 + static_cast<uint8_t>(c) % 0x5F);
  const std::unique_ptr<char[]> heapName = HeapString(name);
  d.ModuleName = heapName.get();

  const std::unique_ptr<char[]> lines(new char[kRecordDetailsCapacity]);
  const size_t length =
      FormatRecordDetails(*reinterpret_cast<char(*)[kRecordDetailsCapacity]>(lines.get()), d);
  const std::string expected = Reference(d);
  FUZZ_CHECK(expected.size() < kRecordDetailsCapacity);  // the longest fits whole
  FUZZ_CHECK(length == expected.size());
  FUZZ_CHECK(std::string(lines.get(), length) == expected && lines[length] == '\0');

  const std::unique_ptr<char[]> entry(new char[kUnhandledEntryCapacity]);
  const size_t entryLength =
      FormatUnhandledEntry(*reinterpret_cast<char(*)[kUnhandledEntryCapacity]>(entry.get()), time,
                           processId, threadId, exception, d.WideAddresses, recordTime);
  char ids[64];
  std::snprintf(ids, sizeof ids, "pid=%d  tid=%d(%x)", static_cast<int>(processId),
                static_cast<int>(threadId), unsigned{threadId});
  char code[16];
  std::snprintf(code, sizeof code, "%08x", unsigned{exception.Code});
  const std::string expectedEntry = Time(time) + "\r\n    unhandled  " + ids +
                                    "  addr=" + Hex(exception.Address, d.WideAddresses) +
                                    "  code=" + code + "\r\n    record=" + Time(recordTime) +
                                    "\r\n";
  FUZZ_CHECK(expectedEntry.size() < kUnhandledEntryCapacity);
  FUZZ_CHECK(std::string(entry.get(), entryLength) == expectedEntry && entry[entryLength] == '\0');
  return 0;
}
