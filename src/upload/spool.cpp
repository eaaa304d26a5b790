/*
 * Runs one pass over the dump folder: it lists the dumps without a mark, reads the end of the log
 * once, and hands the reports one at a time, oldest first, to UploadOne. That function checks
 * whether a report may go now, claims it, counts the attempt, sends it and records the outcome in
 * files beside the dump. What has to last between passes lives in those files: .sent and .refused
 * end a report, .retry holds its wait, and a count file per host holds the day's uploads. A pass
 * that finds the server out of reach stops sending and counts the rest as left.
 */
#include "upload/spool.h"

#include "crash/pure/bounded_format.h"
#include "crash/pure/minidump_extent.h"
#include "crash/pure/string_bounds.h"
#include "upload/pure/dump_annotations.h"
#include "upload/pure/report_pairing.h"
#include "upload/pure/spool_rules.h"

namespace {

// In characters, the closing NUL included.
constexpr size_t kPathCapacity = 260;
constexpr size_t kMostHostsInAPass = 16;

// Identity holds positions within Name, such as HostStart, so the two belong together. Done means
// that the pass has taken the report up, whatever came of it.
struct PendingReport {
  char16_t Name[kPathCapacity];
  size_t NameLength;
  DumpIdentity Identity;
  bool Done;
};

// A host's count as this pass knows it. It is read from the host's file once, then raised here and
// written back with each attempt.
struct HostDay {
  char16_t Host[kPathCapacity];
  size_t HostLength;
  DayCount Count;
};

// Everything a pass needs beyond a few words, in one allocation: the
// handler's threads have small stacks, and the program links no stack probe.
struct PassMemory {
  UploadWorkspace Work;
  PendingReport Reports[kMostReportsInAPass];
  HostDay Hosts[kMostHostsInAPass];
  // Holds the search pattern while listing, then the path of the dump being sent. UploadOne still
  // needs it after the upload to delete the dump, so no helper called on the way may write to it.
  char16_t Path[kPathCapacity];
  char16_t Marker[kPathCapacity];
  // Used by WriteSmallFile for each small file in turn; nothing may be kept here across a call of
  // it.
  char16_t Temporary[kPathCapacity];
  char16_t RetryPath[kPathCapacity];
  char16_t ClaimPath[kPathCapacity];
  char16_t DayPath[kPathCapacity];
  char16_t MarkPath[kPathCapacity];
  char16_t DayName[kPathCapacity];
  UploadEndpoint Endpoint;
  uint8_t DumpHeader[kDumpHeaderBytes];
  uint8_t Directory[kMostDumpStreams * kDirectoryEntryBytes];
  uint8_t Annotations[kAnnotationStreamCapacity];
  unsigned char DumpScan[1024];
  UploadField HostFields[kMostHostFields];
  UploadField Fields[kMostUploadFields];
  StandardFieldValues Values;
  // Shared by Say and the upload: each Say overwrites it, so UploadOne fills it right before
  // sending. One UTF-16 unit takes at most three bytes in UTF-8, hence the factor.
  char Utf8Name[kPathCapacity * 3];
  char Reason[256];
  char Line[1024];
};

// folder \ name suffix, NUL-terminated; false when it does not fit.
bool JoinPath(char16_t (&path)[kPathCapacity], const char16_t* folder, const char16_t* name,
              size_t nameLength, const char16_t* suffix) {
  size_t at = 0;
  const size_t folderLength = BoundedLength(folder, kPathCapacity);
  const size_t suffixLength = BoundedLength(suffix, kPathCapacity);
  // The 1 stands for the backslash and is counted even if the folder already ends with one; >=
  // keeps a place for the NUL. A folder of 200, a name of 50 and ".retry" make 257 and fit; with a
  // folder of 203 they make 260 and are refused.
  if (folderLength + 1 + nameLength + suffixLength >= kPathCapacity) return false;
  for (size_t i = 0; i < folderLength; ++i) path[at++] = folder[i];
  // A folder that already ends with a backslash gets no second one.
  if (folderLength > 0 && folder[folderLength - 1] != u'\\') path[at++] = u'\\';
  for (size_t i = 0; i < nameLength; ++i) path[at++] = name[i];
  for (size_t i = 0; i < suffixLength; ++i) path[at++] = suffix[i];
  path[at] = u'\0';
  return true;
}

void Say(const SpoolSettings& settings, PassMemory& memory, const char* verb,
         const PendingReport& report, const char* format, uint32_t a, uint32_t b) {
  // Without a callback nothing is formatted. Otherwise `a` and `b` fill the format's numbers in
  // order, and callers pass 0 for those the format does not use.
  if (settings.Say == nullptr) return;
  // One byte is held back for the NUL written next.
  const uint32_t nameBytes = ConvertToUtf8(report.Name, static_cast<uint32_t>(report.NameLength),
                                           memory.Utf8Name, sizeof memory.Utf8Name - 1);
  memory.Utf8Name[nameBytes] = '\0';
  FormatBounded<char>(memory.Reason, sizeof memory.Reason, format, a, b);
  const size_t length = FormatBounded<char>(memory.Line, sizeof memory.Line, "upload: %s %s%s\r\n",
                                            verb, memory.Utf8Name, memory.Reason);
  settings.Say(memory.Line, length);
}

// A small file of the spool: its bytes, at most kSpoolLineCapacity.
size_t ReadSmallFile(const char16_t* path, char (&buffer)[kSpoolLineCapacity]) {
  const SpoolFile file = OpenSharedForReading(path);
  // A missing file and an empty one both give 0, which the callers take as nothing stored.
  if (!IsOpenSpoolFile(file)) return 0;
  // A longer file is cut at 64 bytes and then fails to parse, since the longest line the parsers
  // accept has 55: two numbers of 19 digits and 17 characters around them.
  const uint32_t read = ReadSpoolBytes(file, buffer, kSpoolLineCapacity);
  CloseSpoolFile(file);
  return read;
}

bool WriteSmallFile(PassMemory& memory, const char16_t* target, const char* text, size_t length) {
  // The temporary is the target's path and ".<pid>.tmp", so that two
  // uploaders never write the same one.
  char16_t suffix[24];
  FormatBounded<char16_t>(suffix, 24, u".%d.tmp", SpoolProcessId());
  const size_t targetLength = BoundedLength(target, kPathCapacity);
  const size_t suffixLength = BoundedLength(suffix, 24);
  if (targetLength + suffixLength >= kPathCapacity) return false;
  for (size_t i = 0; i < targetLength; ++i) memory.Temporary[i] = target[i];
  // Runs to suffixLength inclusive, which copies the NUL as well.
  for (size_t i = 0; i <= suffixLength; ++i) memory.Temporary[targetLength + i] = suffix[i];
  return WriteFileAtomically(memory.Temporary, target, text, static_cast<uint32_t>(length));
}

// <folder>\upload-count-<host>.txt.
bool DayFilePath(const SpoolSettings& settings, const HostDay& day,
                 char16_t (&path)[kPathCapacity]) {
  char16_t name[kPathCapacity];
  size_t at = 0;
  static const char16_t kStem[] = u"upload-count-";
  static const char16_t kExtension[] = u".txt";
  // 13 and 4 are the lengths of "upload-count-" and ".txt"; a change to either string has to
  // change them too.
  if (day.HostLength + 13 + 4 >= kPathCapacity) return false;
  for (size_t i = 0; kStem[i] != u'\0'; ++i) name[at++] = kStem[i];
  for (size_t i = 0; i < day.HostLength; ++i) name[at++] = day.Host[i];
  for (size_t i = 0; kExtension[i] != u'\0'; ++i) name[at++] = kExtension[i];
  name[at] = u'\0';
  return JoinPath(path, settings.DumpFolder, name, at, u"");
}

// The day's count of the report's host, read from its file once a pass.
HostDay* HostDayOf(const SpoolSettings& settings, PassMemory& memory, size_t& hostCount,
                   const PendingReport& report) {
  const char16_t* host = report.Name + report.Identity.HostStart;
  const size_t hostLength = report.Identity.HostLength;
  for (size_t i = 0; i < hostCount; ++i) {
    HostDay& known = memory.Hosts[i];
    // Names of different length cannot match, and this check keeps the comparison below within
    // both names.
    if (known.HostLength != hostLength) continue;
    size_t same = 0;
    while (same < hostLength && known.Host[same] == host[same]) ++same;
    if (same == hostLength) return &known;
  }
  // A host beyond the sixteenth gets no entry, and the caller leaves its reports for a later pass.
  if (hostCount == kMostHostsInAPass) return nullptr;
  // The next free entry is filled in place but does not count until hostCount goes up at the end.
  // When the path does not fit, the next new host uses the same entry again.
  HostDay& day = memory.Hosts[hostCount];
  for (size_t i = 0; i < hostLength; ++i) day.Host[i] = host[i];
  day.Host[hostLength] = u'\0';
  day.HostLength = hostLength;
  day.Count = DayCount{};
  char16_t path[kPathCapacity];
  if (!DayFilePath(settings, day, path)) return nullptr;
  char text[kSpoolLineCapacity];
  const size_t length = ReadSmallFile(path, text);
  DayCount stored{};
  // Without a readable line the count stays at day 0, which is not today, so UploadsLeftToday
  // grants the whole allowance.
  if (length > 0 && ParseDayCount(text, length, stored)) day.Count = stored;
  ++hostCount;
  return &day;
}

// Lists the folder's dumps that have no mark of being done.
size_t ListPendingReports(const SpoolSettings& settings, PassMemory& memory) {
  // 14 is the length of the pattern "minidump-*.dmp".
  if (!JoinPath(memory.Path, settings.DumpFolder, u"minidump-*.dmp", 14, u"")) return 0;
  FolderListing listing{};
  size_t count = 0;
  if (!StartFolderListing(listing, memory.Path)) return 0;
  // The step to the next file sits in the loop's head, so each `continue` still moves on. Dumps
  // beyond kMostReportsInAPass wait for a later pass.
  for (; ListedFileName(listing) != nullptr && count < kMostReportsInAPass;
       NextListedFile(listing)) {
    const char16_t* name = ListedFileName(listing);
    const size_t length = BoundedLength(name, kPathCapacity);
    // Parsed straight into the next free entry; a file skipped below leaves `count` alone, and the
    // next one overwrites it.
    PendingReport& report = memory.Reports[count];
    // A length equal to the capacity means that no NUL was found within it: the name is too long.
    if (length == kPathCapacity || !ParseDumpFileName(name, length, report.Identity)) continue;
    // A path too long for its mark is skipped as well, because there would be no way to tell that
    // the report is done.
    if (!JoinPath(memory.Marker, settings.DumpFolder, name, length, u".sent") ||
        SpoolFileExists(memory.Marker)) {
      continue;
    }
    if (!JoinPath(memory.Marker, settings.DumpFolder, name, length, u".refused") ||
        SpoolFileExists(memory.Marker)) {
      continue;
    }
    // Copies the NUL too.
    for (size_t i = 0; i <= length; ++i) report.Name[i] = name[i];
    report.NameLength = length;
    report.Done = false;
    ++count;
  }
  EndFolderListing(listing);
  return count;
}

// The last kLogBytesRead bytes of the log, in memory of their own; null
// when there is no log to read.
char* ReadLog(const char16_t* path, size_t& length) {
  length = 0;
  const SpoolFile file = OpenSharedForReading(path);
  if (!IsOpenSpoolFile(file)) return nullptr;
  uint64_t size = 0;
  char* text = nullptr;
  if (SpoolFileSize(file, size)) {
    // For a log longer than kLogBytesRead the text begins wherever the limit falls, which may be
    // in the middle of a record.
    const uint64_t start = size > kLogBytesRead ? size - kLogBytesRead : 0;
    const size_t want = static_cast<size_t>(size - start);
    // The extra byte keeps the request above zero for an empty log. The caller releases the
    // memory.
    text = static_cast<char*>(AllocateSpoolMemory(want + 1));
    if (text != nullptr && MoveSpoolFileTo(file, start)) {
      // Reads at most 1 MiB at a time. What is appended to the log meanwhile is left out, and a
      // log that became shorter ends the loop early; `length` tells what was really read.
      while (length < want) {
        const size_t chunk = want - length > 0x100000 ? 0x100000 : want - length;
        const uint32_t read = ReadSpoolBytes(file, text + length, static_cast<uint32_t>(chunk));
        if (read == 0) break;
        length += read;
      }
    }
  }
  CloseSpoolFile(file);
  return text;
}

// Reads exactly `count` bytes at `offset`.
bool ReadAt(SpoolFile file, uint64_t offset, uint8_t* buffer, uint32_t count) {
  if (!MoveSpoolFileTo(file, offset)) return false;
  uint32_t read = 0;
  // A read may give less than asked for, so it goes on until the count is full; 0 means the end of
  // the file or an error, and the buffer is then partly filled.
  while (read < count) {
    const uint32_t got = ReadSpoolBytes(file, buffer + read, count - read);
    if (got == 0) return false;
    read += got;
  }
  return true;
}

// Gives ReadAt the form of callback that MinidumpFile takes, with the file's handle passed through
// as the void pointer.
bool ReadDumpBytes(void* file, uint64_t offset, void* buffer, uint32_t length) {
  return ReadAt(static_cast<SpoolFile>(file), offset, static_cast<uint8_t*>(buffer), length);
}

// A minidump that reaches as far as its own contents say: the recorder
// keeps no other, so a file cut short was copied in half, or by another.
bool IsWholeMinidump(PassMemory& memory, SpoolFile dump, uint64_t dumpSize) {
  return MinidumpIsWhole(MinidumpFile{ReadDumpBytes, dump, dumpSize}, memory.DumpScan,
                         sizeof memory.DumpScan);
}

// The annotations that the dump carries, as fields; none when it carries
// none, or a stream that does not check out.
size_t ReadDumpAnnotations(PassMemory& memory, SpoolFile dump, uint64_t dumpSize) {
  uint32_t streams = 0, directory = 0, rva = 0, size = 0;
  if (!ReadAt(dump, 0, memory.DumpHeader, kDumpHeaderBytes) ||
      !ReadDumpHeader(memory.DumpHeader, kDumpHeaderBytes, streams, directory)) {
    return 0;
  }
  // Cut to what memory.Directory can hold; an annotation stream listed after that is not found.
  if (streams > kMostDumpStreams) streams = kMostDumpStreams;
  const uint32_t directoryBytes = streams * static_cast<uint32_t>(kDirectoryEntryBytes);
  // Offsets and sizes come from the file, so each is checked before it is used. Comparing with
  // what remains after the offset avoids a sum that could wrap: with a dump of 1000 bytes and a
  // directory at 900, a size of 120 exceeds the remaining 100 and is refused. The stream's own
  // size is also held to the buffer's capacity before it is read.
  if (directory > dumpSize || directoryBytes > dumpSize - directory ||
      !ReadAt(dump, directory, memory.Directory, directoryBytes) ||
      !FindDumpStream(memory.Directory, directoryBytes, streams, kAnnotationStreamType, rva,
                      size) ||
      size > kAnnotationStreamCapacity || rva > dumpSize || size > dumpSize - rva ||
      !ReadAt(dump, rva, memory.Annotations, size)) {
    return 0;
  }
  return ReadAnnotationStream(memory.Annotations, size, memory.HostFields);
}

bool IsSameName(const char16_t* a, const PendingReport& report) {
  // Null means that no dump is being written, so no report matches.
  if (a == nullptr) return false;
  const size_t length = BoundedLength(a, kPathCapacity);
  if (length != report.NameLength) return false;
  for (size_t i = 0; i < length; ++i) {
    if (a[i] != report.Name[i]) return false;
  }
  return true;
}

// Searches the whole list on each call instead of sorting it. The caller must set Done on what it
// gets, or the same report comes back for ever.
PendingReport* NextOldest(PassMemory& memory, size_t count) {
  PendingReport* oldest = nullptr;
  for (size_t i = 0; i < count; ++i) {
    PendingReport& report = memory.Reports[i];
    if (!report.Done && (oldest == nullptr || IsEarlier(report.Identity, oldest->Identity))) {
      oldest = &report;
    }
  }
  return oldest;
}

// Left means that nothing was sent and the day's count is untouched. Failed covers each attempt
// that did not end in Sent, a refusal included. Stop is a failure that ends the sending for this
// pass.
enum class Outcome : uint8_t { Sent, Failed, Left, Stop };

Outcome UploadOne(const SpoolSettings& settings, PassMemory& memory, HttpSession& session,
                  const UploadEndpoint& endpoint, const char* log, size_t logLength,
                  size_t& hostCount, PendingReport& report);

}  // namespace

SpoolCounts UploadPendingReports(const SpoolSettings& settings) {
  SpoolCounts counts{};
  // The returns from here to the endpoint's check leave Ran false and every count zero, which
  // tells a pass that could not start from one that found nothing to send.
  if (settings.DumpFolder == nullptr || settings.LogFile == nullptr ||
      settings.UploadsPerDay == 0 || settings.UploadsPerDay > kMostUploadsPerDay) {
    return counts;
  }
  auto* memory = static_cast<PassMemory*>(AllocateSpoolMemory(sizeof(PassMemory)));
  if (memory == nullptr) return counts;
  if (!MakeUploadEndpoint(settings.Url, memory->Endpoint)) {
    ReleaseSpoolMemory(memory);
    return counts;
  }
  const UploadEndpoint& endpoint = memory->Endpoint;
  counts.Ran = true;
  const size_t reports = ListPendingReports(settings, *memory);
  size_t logLength = 0;
  // Read once for all reports, and not at all when none is pending.
  char* log = reports > 0 ? ReadLog(settings.LogFile, logLength) : nullptr;
  HttpSession session{};
  bool sessionOpen = false;
  size_t hostCount = 0;
  bool stopped = false;
  for (PendingReport* report = NextOldest(*memory, reports); report != nullptr;
       report = NextOldest(*memory, reports)) {
    // Set before anything else, because every way through the loop has to bring NextOldest to
    // another report.
    report->Done = true;
    // After a stop the loop goes on, but just to count what is left.
    if (stopped) {
      ++counts.Left;
      continue;
    }
    // Opened for the first report, so a pass with nothing pending opens no session; later reports
    // use the same one.
    if (!sessionOpen) {
      sessionOpen = OpenHttpSession(session);
      if (sessionOpen && settings.Say != nullptr) {
        static const char kAutomatic[] = "upload: WinHTTP, the system's automatic proxy\r\n";
        static const char kDefault[] = "upload: WinHTTP, the system's default proxy\r\n";
        const bool automatic = session.Proxy == ProxyChoice::Automatic;
        settings.Say(automatic ? kAutomatic : kDefault,
                     automatic ? sizeof kAutomatic - 1 : sizeof kDefault - 1);
      }
    }
    if (!sessionOpen) {
      // No retry file is written here: the failure is not the report's, and the next pass may try
      // it without a wait.
      Say(settings, *memory, "left", *report, ": no HTTP session (error %d)", LastHttpError(), 0);
      ++counts.Left;
      stopped = true;
      continue;
    }
    switch (UploadOne(settings, *memory, session, endpoint, log, logLength, hostCount, *report)) {
      case Outcome::Sent:
        ++counts.Sent;
        break;
      case Outcome::Failed:
        ++counts.Failed;
        break;
      case Outcome::Left:
        ++counts.Left;
        break;
      case Outcome::Stop:
        // The report that met the failure counts as failed, and those after it as left.
        ++counts.Failed;
        stopped = true;
        break;
    }
  }
  if (sessionOpen) CloseHttpSession(session);
  ReleaseSpoolMemory(log);
  ReleaseSpoolMemory(memory);
  return counts;
}

namespace {

Outcome UploadOne(const SpoolSettings& settings, PassMemory& memory, HttpSession& session,
                  const UploadEndpoint& endpoint, const char* log, size_t logLength,
                  size_t& hostCount, PendingReport& report) {
  const char16_t* folder = settings.DumpFolder;
  // Comes first, before any file of the report is touched.
  if (IsSameName(settings.DumpBeingWritten, report)) {
    Say(settings, memory, "left", report, ": being written", 0, 0);
    return Outcome::Left;
  }
  // Read once, so the wait, the day and the next try are all judged by the same moment, the one
  // before the upload.
  const UtcNow now = ReadUtcNow();

  // Not before its wait has passed.
  char16_t(&retryPath)[kPathCapacity] = memory.RetryPath;
  if (!JoinPath(retryPath, folder, report.Name, report.NameLength, u".retry")) {
    return Outcome::Left;
  }
  RetryState retry{};
  char text[kSpoolLineCapacity];
  const size_t retryLength = ReadSmallFile(retryPath, text);
  // `retry` stays zero when there is no file or its line does not parse. The report then counts as
  // due, and AfterFailure starts again from the first failure.
  if (retryLength > 0 && ParseRetryState(text, retryLength, retry) &&
      !IsDue(retry, now.UnixSeconds)) {
    // Not due means that NotBefore lies after now, by no more than kLongestRetryAfterSeconds, so
    // the difference is never zero or negative.
    Say(settings, memory, "left", report, ": tried again in %d s",
        static_cast<uint32_t>(retry.NotBefore - now.UnixSeconds), 0);
    return Outcome::Left;
  }

  // Its record, whole.
  size_t recordStart = 0, recordLength = 0;
  // Nothing is written for this case, so the next pass looks again without a wait.
  if (log == nullptr || !FindRecordOf(log, logLength, report.Identity, recordStart, recordLength)) {
    Say(settings, memory, "left", report, ": no whole record of it in the log yet", 0, 0);
    return Outcome::Left;
  }

  // Closed by whoever wrote it, and a minidump.
  if (!JoinPath(memory.Path, folder, report.Name, report.NameLength, u"")) return Outcome::Left;
  const SpoolFile dump = OpenClosedFileForReading(memory.Path);
  if (!IsOpenSpoolFile(dump)) {
    Say(settings, memory, "left", report, ": still open elsewhere, or unreadable (error %d)",
        LastSpoolError(), 0);
    return Outcome::Left;
  }
  uint64_t dumpSize = 0;
  // Left and not refused, since a file still being copied may be whole by the next pass.
  if (!SpoolFileSize(dump, dumpSize) || !IsWholeMinidump(memory, dump, dumpSize)) {
    CloseSpoolFile(dump);
    Say(settings, memory, "left", report, ": not a whole minidump yet", 0, 0);
    return Outcome::Left;
  }

  // The day's bound of its host.
  HostDay* day = HostDayOf(settings, memory, hostCount, report);
  // A null entry, from too many hosts or too long a path, is treated like a spent allowance.
  if (day == nullptr || UploadsLeftToday(day->Count, now.Day, settings.UploadsPerDay) == 0) {
    CloseSpoolFile(dump);
    Say(settings, memory, "left", report, ": the day's %d uploads are spent",
        settings.UploadsPerDay, 0);
    return Outcome::Left;
  }

  // Ours alone while it is sent.
  char16_t(&claimPath)[kPathCapacity] = memory.ClaimPath;
  if (!JoinPath(claimPath, folder, report.Name, report.NameLength, u".claim")) {
    CloseSpoolFile(dump);
    return Outcome::Left;
  }
  // The claim stays open until the end of the function, after the outcome has been written. Every
  // return before this point has no claim to give back.
  const SpoolFile claim = ClaimFile(claimPath);
  if (!IsOpenSpoolFile(claim)) {
    CloseSpoolFile(dump);
    Say(settings, memory, "left", report, ": another uploader is sending it", 0, 0);
    return Outcome::Left;
  }

  // The attempt counts before it starts, so that one cut short counts too.
  if (day->Count.Day != now.Day) day->Count = DayCount{now.Day, 0};
  ++day->Count.Count;
  char16_t(&dayPath)[kPathCapacity] = memory.DayPath;
  char line[kSpoolLineCapacity];
  // The count in memory has already gone up, so it bounds the rest of this pass whether or not the
  // file can be written.
  if (DayFilePath(settings, *day, dayPath)) {
    const size_t lineLength = FormatDayCount(line, day->Count);
    WriteSmallFile(memory, dayPath, line, lineLength);
  }

  // The fields: the host's annotations as its dump holds them, then ours
  // (upload_fields.h).
  const uint32_t nameBytes = ConvertToUtf8(report.Name, static_cast<uint32_t>(report.NameLength),
                                           memory.Utf8Name, sizeof memory.Utf8Name);
  // This moves the dump's read position; UploadReport sets it back to the start itself.
  const size_t annotations = ReadDumpAnnotations(memory, dump, dumpSize);
  const size_t fieldCount =
      CollectUploadFields(memory.HostFields, annotations, report.Name + report.Identity.HostStart,
                          report.Identity.HostLength, report.Identity.Code, ORVANTHEL_VERSION_TEXT,
                          memory.Values, memory.Fields);
  // The fields point into the pass's memory, Values among them, so nothing between collecting and
  // sending may overwrite it. A Say here would replace the dump's name in Utf8Name.
  const UploadResult result =
      UploadReport(memory.Work, session, endpoint, dump, dumpSize, memory.Utf8Name, nameBytes,
                   log + recordStart, recordLength, memory.Fields, fieldCount, now.UnixSeconds);
  // Closed before the outcome is handled, because a sent dump may be deleted below and an open
  // handle can prevent that on Windows.
  CloseSpoolFile(dump);

  Outcome outcome = Outcome::Failed;
  char16_t(&markPath)[kPathCapacity] = memory.MarkPath;
  if (result.Step == UploadStep::Answered &&
      JudgeStatus(result.Answer.Status) == AnswerVerdict::Sent) {
    // The listing looks for the mark's existence, not its text; the status inside is for a reader.
    const size_t length = FormatBounded<char>(line, kSpoolLineCapacity, "status=%d\r\n",
                                              uint32_t{result.Answer.Status});
    if (JoinPath(markPath, folder, report.Name, report.NameLength, u".sent")) {
      WriteSmallFile(memory, markPath, line, length);
    }
    RemoveSpoolFile(retryPath);
    // The mark is written before the dump is deleted and goes after it. If the deletion fails, or
    // the process ends in between, the mark is still there and keeps the dump from being sent
    // twice.
    if (settings.DeleteSentDumps && RemoveSpoolFile(memory.Path)) RemoveSpoolFile(markPath);
    Say(settings, memory, "sent", report, " (%d)", result.Answer.Status, 0);
    outcome = Outcome::Sent;
  } else if (result.Step == UploadStep::Answered &&
             JudgeStatus(result.Answer.Status) == AnswerVerdict::Refused) {
    // The dump itself stays in the folder, even with DeleteSentDumps set. The outcome remains
    // Failed, so the pass counts a refusal as a failure.
    const size_t length = FormatBounded<char>(line, kSpoolLineCapacity, "status=%d\r\n",
                                              uint32_t{result.Answer.Status});
    if (JoinPath(markPath, folder, report.Name, report.NameLength, u".refused")) {
      WriteSmallFile(memory, markPath, line, length);
    }
    RemoveSpoolFile(retryPath);
    Say(settings, memory, "refused", report, " (%d): never sent again", result.Answer.Status, 0);
  } else if (result.Step == UploadStep::Answered || result.Step == UploadStep::NoAnswer) {
    // Without an answer there is no Retry-After to follow, so null is passed and the doubling wait
    // applies: a report with two failures before now has three, and waits 1200 seconds.
    retry = AfterFailure(retry, now.UnixSeconds,
                         result.Step == UploadStep::Answered ? &result.Answer : nullptr);
    const size_t length = FormatRetryState(line, retry);
    WriteSmallFile(memory, retryPath, line, length);
    // Counted from `now`, which was read before the upload, so the time that sending took is
    // already part of the wait.
    const uint32_t wait = static_cast<uint32_t>(retry.NotBefore - now.UnixSeconds);
    if (result.Step == UploadStep::Answered) {
      Say(settings, memory, "failed", report, " (%d): tried again in %d s", result.Answer.Status,
          wait);
    } else {
      Say(settings, memory, "failed", report,
          result.TimedOut ? " (no answer in time, error %d): tried again in %d s"
                          : " (no answer, error %d): tried again in %d s",
          result.Error, wait);
      // The server is out of reach: the others wait for the next pass.
      outcome = Outcome::Stop;
    }
  } else {
    // Neither a mark nor a new wait is written here, so the next pass may try again at once; the
    // attempt still counts against the host's day.
    Say(settings, memory, "failed", report,
        result.Step == UploadStep::BoundaryInContent ? ": no boundary outside its content"
                                                     : ": could not be read to its end (%d)",
        LastSpoolError(), 0);
  }
  // Given up last, when the mark or the retry file has been dealt with.
  CloseSpoolFile(claim);
  return outcome;
}

}  // namespace
