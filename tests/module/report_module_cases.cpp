// Record format 1 names the module that is mapped at the address now: copies
// of fault_sites.dll, each loaded after the one before was unloaded (so at
// the same base, as a rebuilt or updated DLL is), under another name, a name
// outside ASCII, one beyond the BMP, and a path longer than MAX_PATH; then
// copies mapped at that base as image sections by the host itself, which the
// loader never hears of, and a copy loaded after them. Each faults twice (the
// second record may take the name the recorder kept from the first), and the
// host notes each fault with the name of the file it loaded or mapped.
//
//   renamed   the copies in turn
#include <vector>

#include "common/context_access.h"
#include "reports_host.h"

namespace {

// The copy's fault site, for the handler below; the host's own handler
// knows only the fault DLL it loaded first.
const char* volatile CopyFaultSite = nullptr;
Seen CopySeen;

// Every fault site is a leaf that pushed nothing: returning from it is
// popping the return address.
LONG CALLBACK StepOverCopyFault(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
  CONTEXT& context = *pointers->ContextRecord;
  if (record.ExceptionCode != EXCEPTION_ACCESS_VIOLATION ||
      InstructionPointer(context) != reinterpret_cast<uintptr_t>(CopyFaultSite)) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  CopySeen = Seen{record.ExceptionCode,
                  reinterpret_cast<uintptr_t>(record.ExceptionAddress),
                  &record,
                  record.NumberParameters,
                  {record.ExceptionInformation[0], record.ExceptionInformation[1]}};
  const uintptr_t sp = StackPointer(context);
  SetInstructionPointer(context, *reinterpret_cast<const uintptr_t*>(sp));
  SetStackPointer(context, sp + sizeof(uintptr_t));
  return EXCEPTION_CONTINUE_EXECUTION;
}

std::wstring HostFolder() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  const std::wstring host(path, length);
  return host.substr(0, host.find_last_of(L'\\'));
}

// A copy of the fault DLL at `path` (made with its folders), or the file
// itself when `path` is it.
bool CopyTo(const std::wstring& original, const std::wstring& path) {
  if (path == original) return true;
  for (size_t at = path.find(L'\\', 7); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
    CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
  }
  return CopyFileW(original.c_str(), path.c_str(), FALSE) != FALSE;
}

// Where the fault DLL's fault site lies in its image, taken from the first
// copy the loader loads: a copy mapped by the host has no loader to ask.
uintptr_t FaultingReadOffset = 0;
uintptr_t FaultingReadInstructionOffset = 0;
uintptr_t LoadedBase = 0;

std::string FileNameOf(const std::wstring& path) {
  return Utf8(path.substr(path.find_last_of(L'\\') + 1));
}

// Faults twice at the fault site of the copy at `base`, each fault noted
// with `module` (null: as the loader names it).
void FaultTwiceAt(const char* label, uintptr_t base, const ModuleReference* module) {
  const auto read = reinterpret_cast<uint32_t (*)(const void*)>(base + FaultingReadOffset);
  CopyFaultSite = reinterpret_cast<const char*>(base + FaultingReadInstructionOffset);
  for (int fault = 0; fault < 2; ++fault) {
    CopySeen = Seen{};
    read(reinterpret_cast<const void*>(kDllReadTarget));
    if (CopySeen.Code != EXCEPTION_ACCESS_VIOLATION) Fail("the fault in %s was not seen", label);
    if (module != nullptr) {
      NoteRaiseIn(label, "caught", CopySeen, *module);
    } else {
      NoteRaise(label, "caught", CopySeen);
    }
  }
}

// Loads the file, faults in it, notes the faults, and unloads it again.
void FaultIn(const char* label, const std::wstring& path) {
  const HMODULE module = LoadLibraryW(path.c_str());
  if (module == nullptr) {
    Fail("cannot load %s (%s): error %lu", label, Utf8(path).c_str(), GetLastError());
    return;
  }
  const auto base = reinterpret_cast<uintptr_t>(module);
  if (LoadedBase == 0) {
    LoadedBase = base;
    FaultingReadOffset = reinterpret_cast<uintptr_t>(
                             reinterpret_cast<void*>(GetProcAddress(module, "FaultingRead"))) -
                         base;
    FaultingReadInstructionOffset = reinterpret_cast<uintptr_t>(reinterpret_cast<void*>(
                                        GetProcAddress(module, "FaultingReadInstruction"))) -
                                    base;
  }
  FaultTwiceAt(label, base, nullptr);
  // The loader's own name of a path past MAX_PATH is cut (GetModuleFileNameW):
  // the file's name is noted as the path gives it.
  Note("copy", {{"label", label},
                {"file", FileNameOf(path)},
                {"base", RecordHexOf(base)},
                {"by", "loader"}});
  if (!FreeLibrary(module)) Fail("cannot unload %s", label);
}

// Maps the file as an image section at the base the loader gave the first
// copy, without the loader, faults in it, notes the faults, and unmaps it.
void FaultInView(const char* label, const std::wstring& path) {
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_EXECUTE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  const HANDLE section =
      file != INVALID_HANDLE_VALUE
          ? CreateFileMappingW(file, nullptr, PAGE_EXECUTE_READ | SEC_IMAGE, 0, 0, nullptr)
          : nullptr;
  void* const view =
      section != nullptr
          ? MapViewOfFileEx(
                section, FILE_MAP_READ | FILE_MAP_EXECUTE, 0, 0, 0,
                reinterpret_cast<void*>(LoadedBase))  // NOLINT(performance-no-int-to-ptr)
          : nullptr;
  if (section != nullptr) CloseHandle(section);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (view == nullptr) {
    Fail("cannot map %s at %s: error %lu", label, RecordHexOf(LoadedBase).c_str(), GetLastError());
    return;
  }
  const auto base = reinterpret_cast<uintptr_t>(view);
  const auto* dos = static_cast<const IMAGE_DOS_HEADER*>(view);
  const auto* nt =
      reinterpret_cast<const IMAGE_NT_HEADERS*>(static_cast<const char*>(view) + dos->e_lfanew);
  const ModuleReference module{true, FileNameOf(path), base, nt->FileHeader.TimeDateStamp,
                               nt->OptionalHeader.SizeOfImage};
  FaultTwiceAt(label, base, &module);
  Note("copy",
       {{"label", label}, {"file", module.Name}, {"base", RecordHexOf(base)}, {"by", "view"}});
  if (!UnmapViewOfFile(view)) Fail("cannot unmap %s", label);
}

}  // namespace

int RunRenamed(int, wchar_t**) {
  if (g_recorder.SetDumpPolicy(1) != 1 || g_recorder.SetRecordFormat(1) != 1) {
    Fail("the report settings were refused");
  }
  // The fault DLL loaded at the start is unloaded: its copies take its base.
  const HMODULE loaded = GetModuleHandleW(L"fault_sites.dll");
  if (loaded == nullptr || !FreeLibrary(loaded) || GetModuleHandleW(L"fault_sites.dll")) {
    Fail("the fault DLL loaded at the start could not be unloaded");
  }
  // Ahead of the host's own handler, which would take a copy at the first
  // one's base for the fault DLL it loaded; the recorder, armed after it as
  // the first handler, runs ahead of both.
  AddVectoredExceptionHandler(1, StepOverCopyFault);
  if (g_recorder.RegisterExceptionHandler() != 1) Fail("not armed");

  const std::wstring original = HostFolder() + L"\\fault_sites.dll";
  // \\?\ lets the long path through every call that takes it.
  std::wstring deep = L"\\\\?\\" + InWork(L"long");
  for (int i = 0; deep.size() < 300; ++i) deep += L"\\folder-" + std::wstring(40, L'a' + i % 26);
  const std::wstring renamed = InWork(L"renamed_sites.dll");
  struct Copy {
    const char* Label;
    std::wstring Path;
    bool ByLoader;
  };
  // A view after a loaded copy, a view after a view (of which the loader
  // tells nothing), and a loaded copy after a view.
  const std::vector<Copy> copies = {
      {"original", original, true},
      {"renamed", renamed, true},
      {"non-ascii", InWork(L"sit\u00e9s-\u00fcn\u00efcode.dll"), true},
      {"beyond-bmp", InWork(L"sites-\U0001D11E\U0001F600.dll"), true},
      {"long-path", deep + L"\\long_path_sites.dll", true},
      {"original-again", original, true},
      {"renamed-view", renamed, false},
      {"original-view", original, false},
      {"renamed-after-views", renamed, true},
  };
  for (const Copy& copy : copies) {
    if (!CopyTo(original, copy.Path)) {
      Fail("cannot copy the fault DLL to %s: error %lu", Utf8(copy.Path).c_str(), GetLastError());
      continue;
    }
    if (copy.ByLoader) {
      FaultIn(copy.Label, copy.Path);
    } else {
      FaultInView(copy.Label, copy.Path);
    }
  }
  NoteHandlerRunning();
  g_recorder.UnregisterExceptionHandler();
  return 0;
}
