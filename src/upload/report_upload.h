// Sends one report: its dump as upload_file_minidump, its record as a
// second file, and the form fields, in one multipart POST.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crash/pure/upload_url.h"
#include "upload/platform/http_client.h"
#include "upload/platform/upload_platform.h"
#include "upload/pure/http_answer.h"
#include "upload/pure/upload_fields.h"

// Where a report goes, split from the URL once per pass.
struct UploadEndpoint {
  char16_t Host[256];
  char16_t Target[kUploadUrlCapacity + 1];
  uint16_t Port;
  bool Secure;
};
bool MakeUploadEndpoint(const char16_t* url, UploadEndpoint& endpoint);

// What sending one report came to.
enum class UploadStep : uint8_t {
  Answered,           // the server answered: see the status
  NoAnswer,           // no connection, or the exchange broke off, or a timeout
  BoundaryInContent,  // no boundary could be found outside the content (not sent)
  Unreadable,         // the dump could not be read to its end (not sent)
};
struct UploadResult {
  UploadStep Step;
  HttpAnswerHead Answer;
  uint32_t Error;  // for NoAnswer: the platform's error
  bool TimedOut;
  char AnswerText[128];  // the start of the answer's body, printable ASCII only
  size_t AnswerTextLength;
};

// The largest dump sent; a larger one is never sent.
constexpr uint64_t kLargestUploadedDump = 1024ull * 1024 * 1024;

// Working memory of a pass, allocated once: the dump's chunks and the
// parts' heads.
constexpr size_t kUploadChunkBytes = size_t{64} * 1024;
constexpr size_t kUploadHeadBytes = size_t{96} * 1024;
struct UploadWorkspace {
  char Chunk[kUploadChunkBytes];
  char Head[kUploadHeadBytes];  // the fields and the dump part's head
  char Middle[1024];            // the record part's head
  char Tail[128];
  char AnswerHead[kHttpAnswerHeadLimit];
  char16_t Headers[256];
};

// Sends the dump open in `dump` (`dumpSize` bytes, named `dumpName`, UTF-8)
// with the record `record` and `fields`. The dump is read twice: once to
// make sure the boundary is not in it, once to send it.
UploadResult UploadReport(UploadWorkspace& work, HttpSession& session,
                          const UploadEndpoint& endpoint, SpoolFile dump, uint64_t dumpSize,
                          const char* dumpName, size_t dumpNameLength, const char* record,
                          size_t recordLength, const UploadField* fields, size_t fieldCount,
                          uint64_t nowUnixSeconds);
