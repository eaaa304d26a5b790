#include "platform/loader_notices.h"

#include <windows.h>

namespace {

// LDR_DLL_LOADED_NOTIFICATION_DATA (the unloaded notice has the same layout).
struct UnicodeText {
  USHORT Length;
  USHORT MaximumLength;
  PWSTR Buffer;
};
struct NoticeData {
  ULONG Flags;
  const UnicodeText* FullDllName;
  const UnicodeText* BaseDllName;
  void* DllBase;
  ULONG SizeOfImage;
};
constexpr ULONG kReasonLoaded = 1;
constexpr ULONG kReasonUnloaded = 2;
using NoticeFunction = VOID(CALLBACK*)(ULONG reason, const NoticeData* data, PVOID context);
using RegisterCall = LONG(NTAPI*)(ULONG flags, NoticeFunction function, PVOID context,
                                  PVOID* cookie);
using UnregisterCall = LONG(NTAPI*)(PVOID cookie);

// The head of LDR_DATA_TABLE_ENTRY, as far as its flags.
struct LoaderEntryHead {
  LIST_ENTRY InLoadOrderLinks;
  LIST_ENTRY InMemoryOrderLinks;
  LIST_ENTRY InInitializationOrderLinks;
  void* DllBase;
  void* EntryPoint;
  ULONG SizeOfImage;
  UnicodeText FullDllName;
  UnicodeText BaseDllName;
  ULONG Flags;
};
// Set once the image's attach has run (Windows' ProcessAttachCalled, Wine's
// LDR_PROCESS_ATTACHED): such an image's unloading is told, Wine telling no
// other.
constexpr ULONG kAttachCalled = 0x00080000;
using EntryFunction = VOID(NTAPI*)(LoaderEntryHead* entry, PVOID context, BOOLEAN* stop);
using EnumerateCall = LONG(NTAPI*)(PVOID reserved, EntryFunction function, PVOID context);

LoaderNotice Notice = nullptr;
PVOID Cookie = nullptr;
UnregisterCall Unregister = nullptr;

VOID CALLBACK OnNotice(ULONG reason, const NoticeData* data, PVOID) {
  if (data == nullptr || (reason != kReasonLoaded && reason != kReasonUnloaded)) return;
  Notice(reinterpret_cast<uintptr_t>(data->DllBase), reason == kReasonLoaded);
}

VOID NTAPI OnHeldImage(LoaderEntryHead* entry, PVOID, BOOLEAN* stop) {
  *stop = FALSE;
  if ((entry->Flags & kAttachCalled) != 0)
    Notice(reinterpret_cast<uintptr_t>(entry->DllBase), true);
}

template <typename Call>
Call Find(HMODULE ntdll, const char* name) {
  // NOLINTNEXTLINE(bugprone-casting-through-void)
  return reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(ntdll, name)));
}

}  // namespace

bool StartLoaderNotices(LoaderNotice notice) {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return false;
  const auto registerNotices = Find<RegisterCall>(ntdll, "LdrRegisterDllNotification");
  const auto unregister = Find<UnregisterCall>(ntdll, "LdrUnregisterDllNotification");
  const auto enumerate = Find<EnumerateCall>(ntdll, "LdrEnumerateLoadedModules");
  if (registerNotices == nullptr || unregister == nullptr) return false;
  Notice = notice;
  if (registerNotices(0, OnNotice, nullptr, &Cookie) < 0) {
    Cookie = nullptr;
    return false;
  }
  Unregister = unregister;
  // The executable is mapped for the life of the process.
  notice(reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr)), true);
  // Without the list, the images held now are simply not known.
  if (enumerate != nullptr) enumerate(nullptr, OnHeldImage, nullptr);
  return true;
}

void StopLoaderNotices() {
  if (Cookie == nullptr) return;
  Unregister(Cookie);
  Cookie = nullptr;
}
