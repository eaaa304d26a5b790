// What the scenarios of reports_host.exe share: the module with its report
// settings, faults at known sites (in the host, in a DLL, at no module)
// that the host's own handler catches or lets go unhandled, the host's own
// unhandled-exception filter, a thread that holds the loader lock, the
// independent reading of a module's identity, and the summary that
// reports_host_test.py holds against the log and the dumps.
#pragma once

#include <windows.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "common/module_exports.h"
#include "common/utf8_text.h"
#include "host_failures.h"

extern ModuleExports g_recorder;
extern std::wstring g_work;  // no trailing backslash

std::wstring InWork(const std::wstring& name);
std::string HexOf(uint64_t value);         // lower case, no padding
std::string RecordHexOf(uintptr_t value);  // as the record prints an address
std::string Dec(int64_t value);

// One "key=value" field of a summary line.
struct Field {
  const char* Key;
  std::string Value;
};

// Appends the line "<kind>\t<key>=<value>..." to summary.txt at once, so
// that a host that then crashes has said everything.
void Note(const char* kind, std::initializer_list<Field> fields);

// --- Faults -------------------------------------------------------------------------

enum class FaultKind {
  kHostWrite,  // FaultingWrite in the host executable, to kHostWriteTarget
  kHostRead,   // FaultingRead in the host executable, from kHostReadTarget
  kDllRead,    // FaultingRead in fault_sites.dll, from kDllReadTarget
  kBadJump,    // a call to kBadJumpTarget, where no module lies
};
constexpr uintptr_t kHostWriteTarget = 0x20;
constexpr uintptr_t kHostReadTarget = 0x10;
constexpr uintptr_t kDllReadTarget = 0x30;
constexpr uintptr_t kBadJumpTarget = 0x10;

// Loads fault_sites.dll from beside the host.
void LoadFaultDll();

// The instruction that faults, or the address jumped to.
uintptr_t FaultSite(FaultKind kind);
const char* FaultName(FaultKind kind);

// Faults for real. Unless `crash`, the host's last handler returns from the
// faulting function, so the fault is caught; with `crash` nobody handles it
// and the process ends in the unhandled-exception filters.
void Fault(FaultKind kind, bool crash = false);

// Raises `code` (0xE0F0xxxx); the host's last handler continues it.
void RaiseCaught(DWORD code);
bool IsHostCode(DWORD code);

// What the host's last handler saw of the calling thread's latest exception.
struct Seen {
  DWORD Code;
  uintptr_t Address;
  const EXCEPTION_RECORD* Record;
  DWORD Parameters;
  uintptr_t Parameter[2];
};
Seen LastSeen();
LONG SeenCount(DWORD code);  // every thread's exceptions of `code`

// Registers the host's last vectored handler; the module, armed later as the
// first one, runs ahead of it.
void InstallHostHandler();

// A raise or fault noted for the driver with what the host knows of it: its
// kind, code, thread, address, and the reference for its detail lines, the
// module of the address as the loader knows it.
void NoteRaise(const char* label, const char* kind, const Seen& seen);

// The identity of a module as the host reads it: its base, its headers'
// stamp and size, and its file name.
struct ModuleReference {
  bool InModule;
  std::string Name;
  uintptr_t Base;
  DWORD TimeDateStamp;
  DWORD SizeOfImage;
};

// The same with the module given: one the loader does not know.
void NoteRaiseIn(const char* label, const char* kind, const Seen& seen,
                 const ModuleReference& module);

// Notes the identity of the recorder's module as the host reads it.
void NoteRecorderModule();

// Notes how many handlers of the report process this process runs now: one
// still running at a scenario's end wrote its reports, none of which were
// written as without it.
void NoteHandlerRunning();

// Notes the crash about to happen on this thread (a fault at kHostWrite);
// noted first, since the crash never returns.
void NoteCrash();

// --- The host's unhandled-exception filter --------------------------------------------

// Installed by a scenario; it notes what it saw and ends the process with
// kReachedHostFilter, or, in probe mode, returns kProbeResult.
constexpr int kReachedHostFilter = 77;
constexpr LONG kProbeResult = 0x5EED;
LONG WINAPI HostFilter(EXCEPTION_POINTERS* pointers);
void SetHostFilterProbeMode(bool probe);
LONG HostFilterCalls();
// The process's filter now, read by replacing it and putting it back.
LPTOP_LEVEL_EXCEPTION_FILTER CurrentFilter();

// --- Other threads ----------------------------------------------------------------------

// A thread made before the lock is taken (a thread made while another holds
// the loader lock cannot start), which holds the loader lock from Hold()
// until Release().
class LoaderLockHolder {
 public:
  LoaderLockHolder();
  ~LoaderLockHolder();
  LoaderLockHolder(const LoaderLockHolder&) = delete;
  LoaderLockHolder& operator=(const LoaderLockHolder&) = delete;
  void Hold();
  void Release();

 private:
  static DWORD WINAPI Run(void* self);
  HANDLE hold_;
  HANDLE held_;
  HANDLE release_;
  HANDLE thread_;
};

// Runs `body(argument)` on a new thread; Join waits, bounded (a hang fails
// the host).
HANDLE Start(LPTHREAD_START_ROUTINE body, void* argument);
DWORD Join(HANDLE thread, const char* what);
// Waits, bounded, until `flag` is non-zero.
bool AwaitFlag(volatile LONG& flag, DWORD timeoutMs = 60000);

// Bytes in the log file (0 when missing).
LONGLONG LogSize();
std::wstring LogPath();
std::wstring DumpsPath();

// --- The scenarios ---------------------------------------------------------------------

int RunSites(int argc, wchar_t** argv);
int RunChain(int argc, wchar_t** argv);
int RunCycle(int argc, wchar_t** argv);
int RunFormat(int argc, wchar_t** argv);
int RunMissed(int argc, wchar_t** argv);
int RunRequest(int argc, wchar_t** argv);
int RunThrow(int argc, wchar_t** argv);
int RunCovered(int argc, wchar_t** argv);
int RunRecover(int argc, wchar_t** argv);
int RunContinued(int argc, wchar_t** argv);
int RunCrowd(int argc, wchar_t** argv);
int RunRenamed(int argc, wchar_t** argv);
int RunDiskFiles(int argc, wchar_t** argv);
int RunDiskCrash(int argc, wchar_t** argv);
