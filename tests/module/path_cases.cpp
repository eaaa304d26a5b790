// The four path setters, each given a good or a bad argument after both
// settings were set to known values: a stored path is used, a bad one
// clears only its own setting.
#include <cstdio>
#include <cstring>

#include "module_host.h"

namespace {

// A path relative to the work directory whose full form is exactly `units`
// long: `tag` and then components of at most 100 letters (a file system
// limits one component). The directories above the last component are
// created; the last one is not.
std::wstring PathOfLength(const std::wstring& tag, size_t units) {
  std::wstring relative = tag;
  MakeDirectory(Full(relative));
  for (;;) {
    const size_t remaining = units - Full(relative).size() - 1;
    if (Full(relative).size() + 2 > units) {
      Fail("the work directory is too long for a %u-unit path", static_cast<unsigned>(units));
      return relative;
    }
    if (remaining <= 100) return relative + L"\\" + std::wstring(remaining, L'f');
    relative += L"\\" + std::wstring(90, L'd');
    MakeDirectory(Full(relative));
  }
}

// Memory that ends where an inaccessible page begins, so that a setter that
// reads one unit past what it may examine faults.
char* BytesBeforeGuardPage(size_t bytes) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  char* const base = static_cast<char*>(
      VirtualAlloc(nullptr, 2 * info.dwPageSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  DWORD old = 0;
  VirtualProtect(base + info.dwPageSize, info.dwPageSize, PAGE_NOACCESS, &old);
  return base + info.dwPageSize - bytes;
}

// The ANSI code page form of `text`, or empty when the code page lacks one
// of its characters.
std::string ToAnsi(const std::wstring& text) {
  BOOL lossy = FALSE;
  const int bytes = WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, &lossy);
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), out.data(), bytes,
                      nullptr, &lossy);
  return lossy ? std::string() : out;
}

enum class Argument { k259, k260, kEmpty, kNull, kUnterminated, kNonAscii };

struct Setter {
  const char* name;
  bool ansi;
  bool log;  // the log file, otherwise the dump directory
};

const Setter kSetters[] = {
    {"SetLogFileW", false, true},
    {"SetLogFileA", true, true},
    {"SetDumpDirectoryW", false, false},
    {"SetDumpDirectoryA", true, false},
};

struct ArgumentCase {
  Argument argument;
  const char* name;
};

const ArgumentCase kArguments[] = {
    {Argument::k259, "259-units"},
    {Argument::k260, "260-units"},
    {Argument::kEmpty, "empty"},
    {Argument::kNull, "null"},
    {Argument::kUnterminated, "unterminated"},
    {Argument::kNonAscii, "non-ascii"},
};

void Call(const ModuleExports& m, const Setter& s, const wchar_t* wide, const char* ansi) {
  if (s.log && s.ansi) m.SetLogFileA(ansi);
  if (s.log && !s.ansi) m.SetLogFileW(wide);
  if (!s.log && s.ansi) m.SetDumpDirectoryA(ansi);
  if (!s.log && !s.ansi) m.SetDumpDirectoryW(wide);
}

// One bad or good argument to one setter, after both settings were set to
// known values: a stored path is used, a bad one clears only its setting.
void PathCase(const ModuleExports& m, const Setter& s, const ArgumentCase& a, DWORD code) {
  m.SetLogFileW(Full(kMainLog).c_str());
  m.SetDumpDirectoryW(Full(kMainDumps).c_str());
  const std::wstring tag = std::wstring(s.name, s.name + std::strlen(s.name)) + L"-" +
                           std::wstring(a.name, a.name + std::strlen(a.name));
  std::string label = std::string(s.name) + ":" + a.name;
  g_step = label.c_str();
  Expected expected = Recorded(s.log ? L"-" : kMainLog, s.log ? kMainDumps : L"cwd");
  std::wstring wide;
  std::wstring noFileAt;
  switch (a.argument) {
    case Argument::k259:
      wide = PathOfLength(tag, 259);
      if (s.log) {
        expected.log = wide;
      } else {
        // The dump name, cut to 259 units, is the directory path itself,
        // which names no dump: none is written, and no file takes the
        // directory's place.
        expected.dumps = L"-";
        noFileAt = Full(wide);
      }
      Call(m, s, Full(wide).c_str(), ToAnsi(Full(wide)).c_str());
      break;
    case Argument::k260:
      wide = PathOfLength(tag, 260);
      Call(m, s, Full(wide).c_str(), ToAnsi(Full(wide)).c_str());
      break;
    case Argument::kEmpty:
      Call(m, s, L"", "");
      break;
    case Argument::kNull:
      Call(m, s, nullptr, nullptr);
      break;
    case Argument::kUnterminated: {
      // 260 units without a NUL, right before an inaccessible page.
      MakeDirectory(Full(tag));
      std::wstring text = Full(tag + L"\\") + std::wstring(260, L'u');
      text.resize(260);
      if (s.ansi) {
        const std::string bytes = ToAnsi(text);
        char* const at = BytesBeforeGuardPage(bytes.size());
        std::memcpy(at, bytes.data(), bytes.size());
        Call(m, s, nullptr, at);
      } else {
        auto* const at = reinterpret_cast<wchar_t*>(BytesBeforeGuardPage(260 * sizeof(wchar_t)));
        std::memcpy(at, text.data(), 260 * sizeof(wchar_t));
        Call(m, s, at, nullptr);
      }
      break;
    }
    case Argument::kNonAscii: {
      // Latin small e with acute: in the usual ANSI code pages and in UTF-8.
      std::wstring path = tag + L"-caf\u00e9";
      if (ToAnsi(Full(path)).empty()) {
        std::fprintf(stderr, "note: code page %u lacks U+00E9; ASCII path for %s\n", GetACP(),
                     label.c_str());
        path = tag + L"-plain";
      }
      if (s.log) {
        path += L".log";
        expected.log = path;
      } else {
        MakeDirectory(Full(path));
        expected.dumps = path;
      }
      Call(m, s, Full(path).c_str(), ToAnsi(Full(path)).c_str());
      break;
    }
  }
  Raise(label.c_str(), code, expected);
  if (!noFileAt.empty()) {
    Expect(GetFileAttributesW(noFileAt.c_str()) == INVALID_FILE_ATTRIBUTES,
           "no file where the cut dump name points");
  }
  g_step = "path cases";
}

}  // namespace

void PathCases(const ModuleExports& m) {
  DWORD code = 0xE0000100;
  for (const Setter& s : kSetters) {
    for (const ArgumentCase& a : kArguments) PathCase(m, s, a, code++);
    code = (code & ~0xFFu) + 0x100;
  }
  m.SetLogFileW(Full(kMainLog).c_str());
  m.SetDumpDirectoryW(Full(kMainDumps).c_str());
}
