// Reports on a disk that fills, as a host meets it: the log and the dumps on
// a small file system of their own (full_disk_test.py mounts one), which the
// host fills itself to the room each case asks for, then writes a report of
// each kind into it and frees it again:
//
//   disk-files <disk> <report thread 0|1>
//       WriteReport and a caught access violation, the default settings: each
//       kind in each room below, in a log of its own
//   disk-crash <disk> <report thread 0|1> <room>
//       dump policy 1 and record format 1: caught faults at the crash's site
//       (records without dumps), then the crash itself in that room: its
//       first-chance record, then the unhandled filter's entry and dump; the
//       process ends in the host's filter
//
// The rooms, from the least: nothing (a new log), part of the record (the
// log's last page holds less than the record, and no page is free), the
// record and a dump's first page, the record and all of a dump but its last
// page (and more: less than the dump measured before by a page), and
// everything (the disk freed). The host notes what each event found and
// left (summary lines "event"); the driver reads the logs and the dumps.
#include "reports_host.h"
// dbghelp.h needs windows.h first.
#include <dbghelp.h>

#include <algorithm>
#include <vector>

namespace {

// The unhandled entry at its longest: the recorder's own bound for it.
constexpr uint64_t kUnhandledEntryBytes = 256;

std::wstring g_disk;
std::wstring DiskPath(const std::wstring& name) { return g_disk + L"\\" + name; }
std::wstring DiskDumps() { return DiskPath(L"dumps"); }

// --- The disk --------------------------------------------------------------------------

// The unit the file system gives out: a file holds whole ones of them.
uint64_t g_cluster = 4096;

uint64_t FreeBytes() {
  ULARGE_INTEGER free{};
  if (!GetDiskFreeSpaceExW(g_disk.c_str(), &free, nullptr, nullptr)) {
    Fail("GetDiskFreeSpaceExW: error %lu", GetLastError());
  }
  return free.QuadPart;
}

LONGLONG SizeOf(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  return (static_cast<LONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::vector<std::wstring> DumpNames() {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((DiskDumps() + L"\\*.dmp").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    names.emplace_back(found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

// A file that takes all the free room, then gives back `clusters` of it; it
// goes when Free() closes it.
HANDLE g_filler = INVALID_HANDLE_VALUE;

void Fill(uint64_t clusters) {
  g_filler = CreateFileW(DiskPath(L"filler").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (g_filler == INVALID_HANDLE_VALUE) {
    Fail("cannot create the filler: error %lu", GetLastError());
    ExitProcess(1);
  }
  static char block[65536];
  // Large blocks, then single clusters for the rest.
  for (const DWORD size : {DWORD{sizeof block}, static_cast<DWORD>(g_cluster)}) {
    DWORD written = size;
    while (written == size) {
      if (!WriteFile(g_filler, block, size, &written, nullptr)) written = 0;
    }
  }
  LARGE_INTEGER end{};
  SetFilePointerEx(g_filler, LARGE_INTEGER{}, &end, FILE_END);
  const uint64_t filled = static_cast<uint64_t>(end.QuadPart);
  if (FreeBytes() != 0 || filled < clusters * g_cluster) {
    Fail("the filler of %llu bytes left %llu bytes free", filled, FreeBytes());
    ExitProcess(1);
  }
  if (clusters == 0) return;
  LARGE_INTEGER cut;
  cut.QuadPart = static_cast<LONGLONG>(filled - clusters * g_cluster);
  if (!SetFilePointerEx(g_filler, cut, nullptr, FILE_BEGIN) || !SetEndOfFile(g_filler)) {
    Fail("cannot give back %llu clusters: error %lu", clusters, GetLastError());
  }
}

void Free() {
  if (g_filler != INVALID_HANDLE_VALUE) CloseHandle(g_filler);
  g_filler = INVALID_HANDLE_VALUE;
}

// --- The events ----------------------------------------------------------------------

enum class Kind { kRequest, kCaught, kCrash };

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kRequest:
      return "request";
    case Kind::kCaught:
      return "caught";
    case Kind::kCrash:
      return "crash";
  }
  return "?";
}

// What is known of each kind in this process: its record's and its dump's
// bytes, as measured with room for both.
struct Measured {
  uint64_t Record;
  uint64_t Dump;
};

std::wstring g_log;
DWORD g_nextCode = 0xE0F00200;

struct Outcome {
  LONGLONG Before;
  LONGLONG After;
  std::vector<std::wstring> NewDumps;
  int Result;  // WriteReport's, or -1 for a fault
};

// One event of `kind` into the current log: a request, or a caught fault at
// the crash's site (a write through a pointer the host's handler steps over).
Outcome Happen(Kind kind, const char* room, const char* role) {
  const std::vector<std::wstring> dumpsBefore = DumpNames();
  Outcome outcome{SizeOf(g_log), 0, {}, -1};
  const uint64_t free = FreeBytes();
  DWORD code = EXCEPTION_ACCESS_VIOLATION;
  if (kind == Kind::kRequest) {
    code = g_nextCode++;
    outcome.Result = g_recorder.WriteReport(code);
  } else {
    Fault(FaultKind::kHostWrite);
  }
  outcome.After = SizeOf(g_log);
  for (const std::wstring& name : DumpNames()) {
    if (std::find(dumpsBefore.begin(), dumpsBefore.end(), name) == dumpsBefore.end()) {
      outcome.NewDumps.push_back(name);
    }
  }
  std::string dumps;
  for (const std::wstring& name : outcome.NewDumps) {
    if (!dumps.empty()) dumps += ',';
    dumps += Utf8(name);
  }
  const size_t slash = g_log.find_last_of(L'\\');
  Note("event", {{"kind", KindName(kind)},
                 {"room", room},
                 {"role", role},
                 {"log", Utf8(g_log.substr(slash + 1))},
                 {"code", HexOf(code)},
                 {"result", Dec(outcome.Result)},
                 {"free", Dec(static_cast<int64_t>(free))},
                 {"before", Dec(outcome.Before)},
                 {"after", Dec(outcome.After)},
                 {"dumps", dumps.empty() ? "-" : dumps}});
  return outcome;
}

// The room each case leaves: bytes of the log's last cluster, and clusters.
enum class Room { kNothing, kPartOfRecord, kDumpHeader, kPartOfDump, kEverything };

struct RoomCase {
  Room Which;
  const char* Name;
};

const RoomCase kRooms[] = {
    {Room::kNothing, "nothing"},
    {Room::kPartOfRecord, "part-of-record"},
    {Room::kDumpHeader, "record-and-dump-header"},
    {Room::kPartOfDump, "record-and-part-of-dump"},
    {Room::kEverything, "everything"},
};

uint64_t Slack(LONGLONG size) {
  const uint64_t used = static_cast<uint64_t>(size < 0 ? 0 : size) % g_cluster;
  return used == 0 ? 0 : g_cluster - used;
}

// The clusters of the dump's room: its first one, or one fewer than the
// measured dump needs less one more, so that a dump a little smaller than
// the measured one is still cut.
uint64_t DumpClusters(Room room, const Measured& measured) {
  if (room == Room::kDumpHeader) return 1;
  const uint64_t allButAPage = measured.Dump > g_cluster ? measured.Dump - g_cluster : 0;
  return allButAPage / g_cluster == 0 ? 1 : allButAPage / g_cluster;
}

// Lays out the log for `room` (its own log; whole records of the same kind
// before, so that its last cluster is partly used), fills the disk to that
// room, and lets the event happen there; then frees the disk and writes one
// more of the same kind, which must begin a record of its own. `extra` is
// what the record brings along within the log's room (the crash's entry).
// A crash never returns.
void InRoom(Kind kind, const RoomCase& room, const Measured& measured, uint64_t extra) {
  const std::string name = std::string(KindName(kind)) + "-" + room.Name + ".log";
  g_log = DiskPath(std::wstring(name.begin(), name.end()));
  g_recorder.SetLogFileW(g_log.c_str());
  const Kind padding = kind == Kind::kCrash ? Kind::kCaught : kind;
  if (room.Which != Room::kNothing) Happen(padding, room.Name, "pad");
  if (room.Which == Room::kPartOfRecord) {
    // Until the log's last cluster has room for part of the record only.
    for (int i = 0; i < 64; ++i) {
      const uint64_t slack = Slack(SizeOf(g_log));
      if (slack > 0 && slack < measured.Record) break;
      Happen(padding, room.Name, "pad");
    }
    const uint64_t slack = Slack(SizeOf(g_log));
    if (slack == 0 || slack >= measured.Record) {
      Fail("the log's end could not be laid within a record of a cluster's end");
    }
  }
  const uint64_t forRecord = Slack(SizeOf(g_log)) >= measured.Record + extra ? 0 : 1;
  switch (room.Which) {
    case Room::kNothing:
    case Room::kPartOfRecord:
      Fill(0);
      break;
    case Room::kDumpHeader:
    case Room::kPartOfDump:
      Fill(forRecord + DumpClusters(room.Which, measured));
      break;
    case Room::kEverything:
      break;
  }
  if (kind == Kind::kCrash) {
    Note("crash", {{"room", room.Name},
                   {"log", Utf8(g_log.substr(g_log.find_last_of(L'\\') + 1))},
                   {"before", Dec(SizeOf(g_log))},
                   {"free", Dec(static_cast<int64_t>(FreeBytes()))},
                   {"tid", Dec(GetCurrentThreadId())}});
    Fault(FaultKind::kHostWrite, true);
  }
  Happen(kind, room.Name, "case");
  Free();
  Happen(kind, room.Name, "next");
}

// A request, or a caught fault, with room for everything; `dumped`: the
// settings give it a dump.
Measured Measure(Kind kind, bool dumped) {
  const std::string name = std::string("measure-") + KindName(kind) + ".log";
  g_log = DiskPath(std::wstring(name.begin(), name.end()));
  g_recorder.SetLogFileW(g_log.c_str());
  const Outcome outcome = Happen(kind, "everything", "measure");
  Measured measured{static_cast<uint64_t>(outcome.After - std::max(outcome.Before, LONGLONG{0})),
                    0};
  if (outcome.NewDumps.size() == 1) {
    measured.Dump = static_cast<uint64_t>(SizeOf(DiskDumps() + L"\\" + outcome.NewDumps[0]));
  }
  Note("measured", {{"kind", KindName(kind)},
                    {"record", Dec(static_cast<int64_t>(measured.Record))},
                    {"dump", Dec(static_cast<int64_t>(measured.Dump))},
                    {"cluster", Dec(static_cast<int64_t>(g_cluster))}});
  if (measured.Record == 0 || (measured.Dump == 0) == dumped) {
    Fail("with room for everything, a %s wrote a record of %llu bytes and a dump of %llu",
         KindName(kind), measured.Record, measured.Dump);
    ExitProcess(1);
  }
  return measured;
}

// What the platform's own dump call does in the same room, called by the
// host itself: a figure for the driver to print, never a promise.
void NotePlatformDump(const Measured& measured) {
  const std::wstring path = DiskPath(L"platform.dmp");
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  Fill(DumpClusters(Room::kPartOfDump, measured));
  const BOOL returned = MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file,
                                          MiniDumpNormal, nullptr, nullptr, nullptr);
  CloseHandle(file);
  Free();
  Note("platform",
       {{"returned", Dec(returned)},
        {"room", Dec(static_cast<int64_t>(DumpClusters(Room::kPartOfDump, measured) * g_cluster))},
        {"size", Dec(SizeOf(path))}});
  DeleteFileW(path.c_str());
}

// Threads parked with some of their stack in use, so that a dump spans
// several clusters and can be cut at more than one place.
DWORD WINAPI Parked(void* release) {
  volatile char used[3000];
  for (size_t i = 0; i < sizeof used; i += 64) used[i] = static_cast<char>(i);
  WaitForSingleObject(release, INFINITE);
  return used[0];
}

void ParkThreads() {
  const HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  for (int i = 0; i < 8; ++i) CloseHandle(Start(Parked, never));
}

// The disk and the settings shared by both scenarios; false on a usage error.
bool SetUp(int argc, wchar_t** argv, int arguments) {
  if (argc != 4 + arguments) {
    Fail("usage: reports_host <module> <work> disk-files|disk-crash <disk> <thread> [room]");
    return false;
  }
  g_disk = argv[4];
  CreateDirectoryW(DiskDumps().c_str(), nullptr);
  DWORD sectorsPerCluster = 0;
  DWORD bytesPerSector = 0;
  DWORD freeClusters = 0;
  DWORD clusters = 0;
  if (GetDiskFreeSpaceW(g_disk.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters,
                        &clusters)) {
    g_cluster = uint64_t{sectorsPerCluster} * bytesPerSector;
  }
  g_recorder.SetDumpDirectoryW(DiskDumps().c_str());
  if (g_recorder.SetReportThread(std::wcscmp(argv[5], L"1") == 0 ? 1 : 0) != 1) {
    Fail("SetReportThread refused");
  }
  ParkThreads();
  return true;
}

}  // namespace

int RunDiskFiles(int argc, wchar_t** argv) {
  if (!SetUp(argc, argv, 2)) return 2;
  if (g_recorder.RegisterExceptionHandler() != 1) Fail("not armed");
  for (const Kind kind : {Kind::kRequest, Kind::kCaught}) {
    const Measured measured = Measure(kind, true);
    if (kind == Kind::kRequest) NotePlatformDump(measured);
    for (const RoomCase& room : kRooms) InRoom(kind, room, measured, 0);
  }
  NoteHandlerRunning();
  g_recorder.UnregisterExceptionHandler();
  return 0;
}

int RunDiskCrash(int argc, wchar_t** argv) {
  if (!SetUp(argc, argv, 3)) return 2;
  const RoomCase* room = nullptr;
  for (const RoomCase& r : kRooms) {
    if (Utf8(argv[6]) == r.Name) room = &r;
  }
  if (room == nullptr) {
    Fail("no room %s", Utf8(argv[6]).c_str());
    return 2;
  }
  SetUnhandledExceptionFilter(HostFilter);
  if (g_recorder.SetDumpPolicy(1) != 1 || g_recorder.SetRecordFormat(1) != 1) {
    Fail("the report settings were refused");
  }
  if (g_recorder.RegisterExceptionHandler() != 1) Fail("not armed");
  // The crash's dump is measured by a request's; its record by a caught
  // fault's at the same site, on the same thread, under the same settings.
  Measured measured = Measure(Kind::kRequest, true);
  measured.Record = Measure(Kind::kCaught, false).Record;
  // The entry that follows the crash's record, at its longest.
  InRoom(Kind::kCrash, *room, measured, kUnhandledEntryBytes);
  Fail("the crash returned");
  return 1;
}
