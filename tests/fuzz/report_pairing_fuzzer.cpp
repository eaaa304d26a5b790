// A dump's name and its record in a log, on any input: the name's parts
// lie inside the name, and a record found lies inside the log, begins with
// the dump's time and ends at a line's end.
//
// Input: the name's length in units (16 bits, modulo 300), its units (two
// bytes each), then the log's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "fuzz_input.h"
#include "upload/pure/report_pairing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  const size_t nameLength = in.U16() % 300;
  std::u16string name;
  for (size_t i = 0; i < nameLength && !in.AtEnd(); ++i) name.push_back(in.U16());
  const std::unique_ptr<char16_t[]> heapName(new char16_t[name.size() + 1]);
  for (size_t i = 0; i < name.size(); ++i) heapName[i] = name[i];
  DumpIdentity id{};
  if (!ParseDumpFileName(heapName.get(), name.size(), id)) return 0;
  FUZZ_CHECK(id.HostLength > 0 && id.HostStart + id.HostLength < name.size());

  const size_t logLength = size - in.Position;
  const std::unique_ptr<char[]> log(new char[logLength == 0 ? 1 : logLength]);
  for (size_t i = 0; i < logLength; ++i) log[i] = static_cast<char>(data[in.Position + i]);
  size_t start = 0, length = 0;
  if (!FindRecordOf(log.get(), logLength, id, start, length)) return 0;
  FUZZ_CHECK(start + length <= logLength && length >= 2);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u.%03u\r\n",
                unsigned{id.Time.Year}, unsigned{id.Time.Month}, unsigned{id.Time.Day},
                unsigned{id.Time.Hour}, unsigned{id.Time.Minute}, unsigned{id.Time.Second},
                unsigned{id.Time.Milliseconds});
  FUZZ_CHECK(std::string(log.get() + start, length).rfind(stamp, 0) == 0);
  FUZZ_CHECK(log[start + length - 2] == '\r' && log[start + length - 1] == '\n');
  return 0;
}
