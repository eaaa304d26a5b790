// The spool: every whole report of a dump folder not yet sent, sent oldest
// first within the day's bound, each marked by a file beside its dump.
//
// Beside minidump-X.dmp in the dump folder:
//   minidump-X.dmp.sent      written after a 2xx answer: never sent again
//   minidump-X.dmp.refused   written after a 4xx other than 429: never again
//   minidump-X.dmp.retry     "failures=N next=T": not tried before T
//   minidump-X.dmp.claim     exists only while an uploader sends it
// and upload-count-<host>.txt, "day=D count=N": the uploads started on
// day D for that host. Each is written to a temporary (…<pid>.tmp) and
// renamed over the old one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "upload/report_upload.h"

// The most dumps a pass looks at; a folder with more has the rest looked
// at in a later pass, once these are sent or refused.
constexpr size_t kMostReportsInAPass = 4096;
// How much of the crash log is read: its last 64 MiB.
constexpr uint64_t kLogBytesRead = 64ull * 1024 * 1024;

struct SpoolSettings {
  const char16_t* Url;         // a URL that ParseUploadUrl takes; a secret
  const char16_t* DumpFolder;  // the dump folder
  const char16_t* LogFile;     // the crash log whose records pair with the dumps
  uint32_t UploadsPerDay;      // 1 to kMostUploadsPerDay
  bool DeleteSentDumps;
  // The dump that this process is writing now (its file name), never sent
  // by this pass; null for none.
  const char16_t* DumpBeingWritten;
  // Where each report's line goes (sent, refused, failed, left, and why);
  // null for nowhere. Never a part of the URL.
  void (*Say)(const char* text, size_t length);
};

struct SpoolCounts {
  uint32_t Sent;    // answered 2xx in this pass
  uint32_t Failed;  // tried in this pass and not sent: refused, or to be tried again
  uint32_t Left;    // whole or not, waiting: not due yet, the day's bound, still being
                    // written, no whole record yet, claimed by another uploader
  bool Ran;         // false when the pass could not start (a setting unusable, no memory)
};

SpoolCounts UploadPendingReports(const SpoolSettings& settings);
