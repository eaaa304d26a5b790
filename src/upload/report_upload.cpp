/*
 * Sends one report as a multipart body without holding the dump in memory. It first looks for a
 * boundary that occurs in none of the content, then builds the text around the dump and the record
 * in the workspace, so that the body's whole length is known before the request starts. The body
 * then goes out as head, dump in chunks, middle, record and tail, and the answer is read and
 * parsed. UploadStep tells how far this came; the caller keeps ownership of the session and the
 * dump's handle.
 */
#include "upload/report_upload.h"

#include "crash/pure/bounded_format.h"
#include "upload/pure/multipart_body.h"

namespace {

constexpr int kBoundaryAttempts = 4;
constexpr char kMinidumpPart[] = "upload_file_minidump";
constexpr char kRecordPart[] = "crash_record";

// Feeds the whole dump through the scan; false when it cannot be read.
bool ScanDump(UploadWorkspace& work, SpoolFile dump, uint64_t dumpSize, BoundaryScan& scan) {
  // Each attempt at a boundary reads the dump again, so the position must go back to the start.
  if (!MoveSpoolFileTo(dump, 0)) return false;
  uint64_t left = dumpSize;
  // One hit spoils the boundary, so the rest of the dump is not read then.
  while (left > 0 && !scan.Found) {
    const uint32_t want = left < kUploadChunkBytes ? static_cast<uint32_t>(left)
                                                   : static_cast<uint32_t>(kUploadChunkBytes);
    const uint32_t read = ReadSpoolBytes(dump, work.Chunk, want);
    // Nothing read while bytes are still due means a read error or a file shorter than dumpSize.
    if (read == 0) return false;
    FeedBoundaryScan(scan, work.Chunk, read);
    left -= read;
  }
  return true;
}

// Line breaks and tabs become one space, never at the start, and other bytes outside printable
// ASCII are dropped. The body "\r\nOK\r\n\tid=7\n" becomes "OK id=7". The text has no NUL;
// AnswerTextLength bounds it.
void KeepPrintable(UploadResult& result, const char* body, size_t length) {
  result.AnswerTextLength = 0;
  for (size_t i = 0; i < length && result.AnswerTextLength < sizeof result.AnswerText; ++i) {
    const char c = body[i];
    if (c == '\r' || c == '\n' || c == '\t') {
      if (result.AnswerTextLength > 0 && result.AnswerText[result.AnswerTextLength - 1] != ' ') {
        result.AnswerText[result.AnswerTextLength++] = ' ';
      }
    } else if (c >= 0x20 && c <= 0x7E) {
      result.AnswerText[result.AnswerTextLength++] = c;
    }
  }
  while (result.AnswerTextLength > 0 && result.AnswerText[result.AnswerTextLength - 1] == ' ') {
    --result.AnswerTextLength;
  }
}

}  // namespace

// Fails for a URL that does not parse and for a host or target that does not fit. The endpoint may
// be partly filled by then, so it must not be used after false. The capacities are counted in
// char16_t, not bytes.
bool MakeUploadEndpoint(const char16_t* url, UploadEndpoint& endpoint) {
  UploadUrl parsed{};
  if (!ParseUploadUrl(url, parsed)) return false;
  endpoint.Port = parsed.Port;
  endpoint.Secure = parsed.Secure;
  return CopyUrlHost(url, parsed, endpoint.Host, sizeof endpoint.Host / sizeof(char16_t)) &&
         BuildRequestTarget(url, parsed, endpoint.Target,
                            sizeof endpoint.Target / sizeof(char16_t));
}

UploadResult UploadReport(UploadWorkspace& work, HttpSession& session,
                          const UploadEndpoint& endpoint, SpoolFile dump, uint64_t dumpSize,
                          const char* dumpName, size_t dumpNameLength, const char* record,
                          size_t recordLength, const UploadField* fields, size_t fieldCount,
                          uint64_t nowUnixSeconds) {
  UploadResult result{};
  // Checked before the dump is read. The limit also keeps the dump's share of the body far below
  // 2^32, since the total is passed on as 32 bits.
  if (dumpSize > kLargestUploadedDump) {
    result.Step = UploadStep::Unreadable;
    return result;
  }

  // A boundary that none of the content holds.
  char boundary[kBoundaryLength + 1];
  bool chosen = false;
  for (int attempt = 0; attempt < kBoundaryAttempts && !chosen; ++attempt) {
    uint64_t high = 0, low = 0;
    // Fresh bits for each attempt: the same boundary would be found in the same content again.
    ReadVaryingBits(high, low);
    MakeBoundary(boundary, high, low);
    BoundaryScan scan{};
    StartBoundaryScan(scan, boundary);
    // The line feed after each piece keeps the end of one and the start of the next from running
    // together into a match that the body itself would not contain.
    for (size_t i = 0; i < fieldCount; ++i) {
      FeedBoundaryScan(scan, fields[i].Name, fields[i].NameLength);
      FeedBoundaryScan(scan, "\n", 1);
      FeedBoundaryScan(scan, fields[i].Value, fields[i].ValueLength);
      FeedBoundaryScan(scan, "\n", 1);
    }
    // The record's file name is made from this one, so its stem is covered by the same scan.
    FeedBoundaryScan(scan, dumpName, dumpNameLength);
    FeedBoundaryScan(scan, "\n", 1);
    FeedBoundaryScan(scan, record, recordLength);
    FeedBoundaryScan(scan, "\n", 1);
    if (!ScanDump(work, dump, dumpSize, scan)) {
      result.Step = UploadStep::Unreadable;
      return result;
    }
    chosen = !scan.Found;
  }
  if (!chosen) {
    result.Step = UploadStep::BoundaryInContent;
    return result;
  }

  // The pieces around the two files' contents.
  ByteSink head{work.Head, sizeof work.Head, 0, false};
  for (size_t i = 0; i < fieldCount; ++i) {
    AppendFieldPart(head, boundary, fields[i].Name, fields[i].NameLength, fields[i].Value,
                    fields[i].ValueLength);
  }
  AppendFilePartHead(head, boundary, kMinidumpPart, dumpName, dumpNameLength,
                     "application/octet-stream");
  ByteSink middle{work.Middle, sizeof work.Middle, 0, false};
  // The dump's bytes go out between head and middle, so the middle has to begin by ending the
  // dump's part.
  AppendPartEnd(middle);
  // The record's file is named after the dump: minidump-....txt.
  const size_t stemLength = dumpNameLength >= 4 ? dumpNameLength - 4 : dumpNameLength;
  char recordName[600];
  ByteSink recordNameSink{recordName, sizeof recordName, 0, false};
  // Takes four characters off the end without looking at them: "minidump-a.dmp" has 14, so 10 are
  // kept and the name becomes "minidump-a.txt".
  Append(recordNameSink, dumpName, stemLength);
  AppendText(recordNameSink, ".txt");
  AppendFilePartHead(middle, boundary, kRecordPart, recordName, recordNameSink.Length,
                     "text/plain");
  ByteSink tail{work.Tail, sizeof work.Tail, 0, false};
  AppendPartEnd(tail);
  AppendClosing(tail, boundary);
  // One check for all the sinks, before a connection is made: a piece that was cut short would
  // give a malformed body.
  if (head.Overflowed || middle.Overflowed || tail.Overflowed || recordNameSink.Overflowed) {
    result.Step = UploadStep::Unreadable;
    return result;
  }
  // Must be the sum of exactly what is sent below, because it is announced to the server before
  // the first byte. A piece added to the body has to be added here too.
  const uint64_t total = head.Length + dumpSize + middle.Length + recordLength + tail.Length;

  char contentType[96];
  ByteSink typeSink{contentType, sizeof contentType, 0, false};
  AppendContentType(typeSink, boundary);
  size_t at = 0;
  static const char kHeaderName[] = "Content-Type: ";
  // The header is UTF-16 while the content type is plain char, so it is widened one by one. The 14
  // characters of the name and at most 96 more fit in the 256 of Headers.
  for (size_t i = 0; kHeaderName[i] != '\0'; ++i) work.Headers[at++] = kHeaderName[i];
  for (size_t i = 0; i < typeSink.Length; ++i) work.Headers[at++] = contentType[i];
  work.Headers[at] = u'\0';

  HttpPost post{};
  // The chain stops at the first failure. The rewind at its end is needed because the scan left
  // the dump at its end.
  bool exchanged = StartPost(session, post, endpoint.Host, endpoint.Port, endpoint.Secure,
                             endpoint.Target, work.Headers, static_cast<uint32_t>(total)) &&
                   SendBodyBytes(post, work.Head, static_cast<uint32_t>(head.Length)) &&
                   MoveSpoolFileTo(dump, 0);
  uint64_t left = dumpSize;
  while (exchanged && left > 0) {
    const uint32_t want = left < kUploadChunkBytes ? static_cast<uint32_t>(left)
                                                   : static_cast<uint32_t>(kUploadChunkBytes);
    const uint32_t read = ReadSpoolBytes(dump, work.Chunk, want);
    // The dump gave fewer bytes than announced, so the request cannot be completed; it is ended
    // without waiting for an answer.
    if (read == 0) {
      EndPost(post);
      result.Step = UploadStep::Unreadable;
      return result;
    }
    exchanged = SendBodyBytes(post, work.Chunk, read);
    left -= read;
  }
  uint32_t headLength = 0;
  char body[512];
  uint32_t bodyLength = 0;
  // After a failure in the loop above, none of these calls runs. The answer is awaited once the
  // last byte of the tail is out.
  exchanged = exchanged && SendBodyBytes(post, work.Middle, static_cast<uint32_t>(middle.Length)) &&
              SendBodyBytes(post, record, static_cast<uint32_t>(recordLength)) &&
              SendBodyBytes(post, work.Tail, static_cast<uint32_t>(tail.Length)) &&
              ReceiveAnswer(post, work.AnswerHead, sizeof work.AnswerHead, headLength, body,
                            sizeof body, bodyLength);
  if (!exchanged) {
    // The error is read before EndPost, whose own system calls could replace it.
    result.Step = UploadStep::NoAnswer;
    result.Error = LastHttpError();
    result.TimedOut = LastHttpErrorWasTimeout();
    EndPost(post);
    return result;
  }
  EndPost(post);
  if (!ParseHttpAnswerHead(work.AnswerHead, headLength, nowUnixSeconds, result.Answer)) {
    // An answer that is not HTTP counts as none.
    result.Step = UploadStep::NoAnswer;
    return result;
  }
  result.Step = UploadStep::Answered;
  // The body is a sample of at most 512 bytes, of which the result keeps up to 128 printable
  // characters.
  KeepPrintable(result, body, bodyLength);
  return result;
}
