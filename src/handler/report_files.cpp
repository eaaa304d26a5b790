#include "handler/report_files.h"

#include "crash/pure/annotation_lines.h"
#include "crash/pure/annotation_stream.h"
#include "crash/pure/dump_file_name.h"
#include "crash/pure/handover_section.h"
#include "crash/pure/record_details.h"
#include "crash/pure/string_bounds.h"
#include "crash/report/report_details.h"
#include "crash/writers/platform_records.h"
#include "crash/writers/whole_files.h"
#include "handler/handler_session.h"
#include "handler/handler_settings.h"
#include "handler/host_annotations.h"
#include "handler/host_module_lookup.h"
#include "platform/shared_fields.h"

namespace {

// The record, its detail lines and the annotations' lines, for the single
// write that the host's own log writer makes too; the annotations' stream of
// a dump. A full table of annotations at its longest fits whole in each.
char Record[kCrashRecordCapacity];
char DetailedRecord[kCrashRecordCapacity + kRecordDetailsCapacity + kAnnotationLinesCapacity];
char UnhandledEntry[kUnhandledEntryCapacity];
char16_t DumpName[kDumpFileNameCapacity];
uint8_t AnnotationStream[kAnnotationStreamCapacity];

size_t SoundLength(const char* text, size_t capacity) {
  const size_t length = BoundedLength(text, capacity);
  return length == capacity ? 0 : length;
}

int32_t Appended(const char16_t* log, const char* text, size_t length) {
  if (log == nullptr) return kHandoverNotAsked;
  bool existed = false;
  const PlatformFile file = OpenOrCreateForAppend(log, existed);
  if (!IsOpenFile(file)) return kHandoverFailed;
  const bool written = AppendWhole(file, existed, text, length);
  CloseFile(file);
  return written ? kHandoverWritten : kHandoverFailed;
}

// As the host's log writer makes it: the record, and in format 1 its detail
// lines and the annotations' lines after them.
int32_t WriteRecord(const TakenRequest& request, const HandlerSettings& settings,
                    const CrashTime& time, const AnnotationTable* annotations) {
  FormatPlatformCrashRecord(Record, time, TheHandler.HostProcessId, request.ThreadId,
                            request.Record, request.Context);
  const size_t length = SoundLength(Record, kCrashRecordCapacity);
  if ((request.Files & kHandoverDetails) == 0 || length == 0) {
    return Appended(settings.LogPath, Record, length);
  }
  const ModuleOfAddress module = LookUpHostModule(
      static_cast<uint64_t>(reinterpret_cast<uintptr_t>(request.Record.ExceptionAddress)));
  const char* const details = FormatReportDetails(request.Record, module, request.Origin);
  for (size_t i = 0; i < length; ++i) DetailedRecord[i] = Record[i];
  const size_t more = SoundLength(details, kRecordDetailsCapacity);
  for (size_t i = 0; i < more; ++i) DetailedRecord[length + i] = details[i];
  size_t total = length + more;
  if (annotations != nullptr) {
    total +=
        FormatAnnotationLines(DetailedRecord + total, sizeof DetailedRecord - total, *annotations);
  }
  return Appended(settings.LogPath, DetailedRecord, total);
}

int32_t WriteUnhandledEntry(const TakenRequest& request, const HandlerSettings& settings) {
  const size_t length = FormatUnhandledEntry(
      UnhandledEntry, ReadCrashTime(ReadLocalTime()), TheHandler.HostProcessId, request.ThreadId,
      ReadCrashException(request.Record), sizeof(uintptr_t) == 8, request.RecordTime);
  return Appended(settings.LogPath, UnhandledEntry, length);
}

// Created new, and to be deleted on close until it is written whole and the
// host still waits for it: a dump of a thread that went on, or of a handler
// ended half way, leaves no file.
int32_t WriteDump(TakenRequest& request, const HandlerSettings& settings, const CrashTime& time,
                  const AnnotationTable* annotations) {
  // Without annotations no stream: the dump is what it always was.
  const size_t stream =
      annotations != nullptr
          ? BuildAnnotationStream(AnnotationStream, sizeof AnnotationStream, *annotations)
          : 0;
  const MINIDUMP_USER_STREAM annotationStream{kAnnotationStreamType, static_cast<ULONG>(stream),
                                              AnnotationStream};
  if (!BuildDumpFileName(DumpName, settings.DumpDirectory, settings.ProcessNamePrefix, time,
                         TheHandler.HostProcessId, request.Record.ExceptionCode)) {
    return kHandoverFailed;
  }
  const PlatformFile file = CreateNewFile(DumpName);
  if (!IsOpenFile(file)) return kHandoverFailed;
  DiscardOnClose(file);
  const bool written = RequestStillWanted(request) &&
                       WriteHostMiniDump(TheHandler.Host, TheHandler.HostProcessId, file,
                                         settings.MiniDumpType, request.ThreadId, &request.Pointers,
                                         stream > 0 ? &annotationStream : nullptr) &&
                       IsWholeDump(file) && RequestStillWanted(request);
  if (written) KeepOnClose(file);
  CloseFile(file);
  return written ? kHandoverWritten : kHandoverFailed;
}

}  // namespace

void ServeRequest(TakenRequest& request) {
  const HandlerSettings settings = ReadHandlerSettings();
  const CrashTime time =
      request.SystemTime != 0 ? ReadCrashTime(LocalTimeOf(request.SystemTime)) : request.GivenTime;
  int32_t log = kHandoverNotAsked;
  int32_t dump = kHandoverNotAsked;
  const AnnotationTable* const annotations =
      HostAnnotationsOfReport(request.Report, request.AnnotationCopy);
  if (!settings.Usable) {
    log = (request.Files & (kHandoverRecord | kHandoverUnhandledEntry)) != 0 ? kHandoverFailed
                                                                             : kHandoverNotAsked;
    dump = (request.Files & kHandoverDump) != 0 ? kHandoverFailed : kHandoverNotAsked;
  } else {
    // The entry first: should the dump never end, the log still tells which
    // record was the crash.
    if ((request.Files & kHandoverUnhandledEntry) != 0)
      log = WriteUnhandledEntry(request, settings);
    if ((request.Files & kHandoverRecord) != 0) {
      log = WriteRecord(request, settings, time, annotations);
    }
    if ((request.Files & kHandoverDump) != 0)
      dump = WriteDump(request, settings, time, annotations);
  }
  HandoverAnswer& answer = TheHandler.Section->Answer;
  answer.Log = log;
  answer.Dump = dump;
  answer.UsedTime = time;
  WriteShared(answer.Sequence, request.Sequence);
  if (ExchangeSharedIf(TheHandler.Section->Request.State, kHandoverServed, kHandoverTaken) ==
      kHandoverTaken) {
    SignalEvent(TheHandler.Done);
  }
}
