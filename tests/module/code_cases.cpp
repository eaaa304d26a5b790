// The codes the module records and those it lets pass unrecorded, at both
// sides of every edge of the ignore list, and the dump types it hands on.
#include "common/ignore_list_cases.h"
#include "module_host.h"

namespace {

// What a host can raise for real: RaiseException clears bit 28 of a code
// (reserved for the system), and a raised access violation is no fault the
// host's handler can step over (AccessViolation raises a real one).
bool Raisable(uint32_t code) { return (code & 0x10000000u) == 0 && code != 0xC0000005; }

}  // namespace

void BoundaryCases() {
  for (const IgnoreListCase& c : kIgnoreListCases) {
    if (!c.UnderWine || !Raisable(c.Code)) continue;
    Raise("boundary", c.Code, c.Ignored ? kNotRecorded : Recorded(kMainLog, kMainDumps));
  }
}

// The dump type reaches the dump call unchanged, undefined flags included.
void DumpTypes(const ModuleExports& m) {
  const DWORD types[] = {0x00000000, 0x00000004, 0x00400000, 0x7FF00000};
  DWORD code = 0xE0000020;
  m.SetDumpDirectoryW(Full(L"dumps-types").c_str());
  for (DWORD type : types) {
    m.SetMiniDumpType(type);
    g_summary += "dumptype\tcode=" + Hex(code) + "\ttype=" + Hex(type) + "\n";
    Raise("dump-type", code++, Recorded(kMainLog, L"dumps-types"));
  }
  m.SetMiniDumpType(0);
  m.SetDumpDirectoryW(Full(kMainDumps).c_str());
}
