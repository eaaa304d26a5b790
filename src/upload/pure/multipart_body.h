// The multipart/form-data body of an upload (RFC 7578), as the minidump
// upload servers take it: form fields first, then the files, each part
// opened by "--" and the boundary, the whole closed by "--boundary--".
//
// The body is put together piece by piece, so that a dump of any size goes
// out in chunks: the parts' heads and fields into a bounded buffer here,
// the file contents by the caller between them. The boundary must occur in
// no content, which BoundaryScan checks chunk by chunk.
#pragma once

#include <cstddef>
#include <cstdint>

// "orvanthel-" and 32 hexadecimal digits.
constexpr size_t kBoundaryLength = 42;

// A buffer that text is appended to; once something does not fit, it keeps
// what it had and says so.
struct ByteSink {
  char* Data;
  size_t Capacity;
  size_t Length;
  bool Overflowed;
};

void Append(ByteSink& sink, const char* bytes, size_t count);
void AppendText(ByteSink& sink, const char* text);

// The boundary made from 128 bits of the caller's randomness, NUL-terminated.
void MakeBoundary(char (&boundary)[kBoundaryLength + 1], uint64_t high, uint64_t low);

// A form field's name and a file's name go between double quotes in the
// part's head: true when `name` (`length` bytes) holds no byte that would
// end them or the line (", \, CR, LF or another control) and is not empty.
bool IsQuotableName(const char* name, size_t length);

// A form field: "--B\r\nContent-Disposition: form-data; name="N"\r\n\r\nV\r\n".
// Nothing is appended when the name is not quotable.
void AppendFieldPart(ByteSink& sink, const char* boundary, const char* name, size_t nameLength,
                     const char* value, size_t valueLength);
// The head of a file part, up to its content:
// "--B\r\nContent-Disposition: form-data; name="N"; filename="F"\r\n
//  Content-Type: T\r\n\r\n". The caller sends the content, then PartEnd.
void AppendFilePartHead(ByteSink& sink, const char* boundary, const char* name,
                        const char* fileName, size_t fileNameLength, const char* contentType);
// What follows a part's content: CR LF.
void AppendPartEnd(ByteSink& sink);
// The end of the body: "--B--\r\n".
void AppendClosing(ByteSink& sink, const char* boundary);

// The Content-Type header's value: "multipart/form-data; boundary=B".
void AppendContentType(ByteSink& sink, const char* boundary);

// Looks for the boundary in content fed to it in any number of chunks
// (Knuth-Morris-Pratt, so that a match split between chunks is found).
struct BoundaryScan {
  char Boundary[kBoundaryLength + 1];
  uint8_t Fallback[kBoundaryLength];
  size_t Matched;
  bool Found;
};
void StartBoundaryScan(BoundaryScan& scan, const char* boundary);
void FeedBoundaryScan(BoundaryScan& scan, const char* bytes, size_t count);
