#include "upload/pure/multipart_body.h"

#include "crash/pure/string_bounds.h"

namespace {

constexpr char kBoundaryStem[] = "orvanthel-";
constexpr size_t kBoundaryStemLength = sizeof kBoundaryStem - 1;
static_assert(kBoundaryStemLength + 32 == kBoundaryLength);

void AppendPartOpening(ByteSink& sink, const char* boundary) {
  AppendText(sink, "--");
  Append(sink, boundary, kBoundaryLength);
  AppendText(sink, "\r\nContent-Disposition: form-data; name=\"");
}

}  // namespace

void Append(ByteSink& sink, const char* bytes, size_t count) {
  if (sink.Overflowed || count > sink.Capacity - sink.Length) {
    sink.Overflowed = true;
    return;
  }
  for (size_t i = 0; i < count; ++i) sink.Data[sink.Length + i] = bytes[i];
  sink.Length += count;
}

void AppendText(ByteSink& sink, const char* text) {
  Append(sink, text, BoundedLength(text, sink.Capacity + 1));
}

void MakeBoundary(char (&boundary)[kBoundaryLength + 1], uint64_t high, uint64_t low) {
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < kBoundaryStemLength; ++i) boundary[i] = kBoundaryStem[i];
  for (size_t i = 0; i < 16; ++i) {
    boundary[kBoundaryStemLength + i] = kHex[(high >> (60 - 4 * i)) & 0xF];
    boundary[kBoundaryStemLength + 16 + i] = kHex[(low >> (60 - 4 * i)) & 0xF];
  }
  boundary[kBoundaryLength] = '\0';
}

bool IsQuotableName(const char* name, size_t length) {
  if (name == nullptr || length == 0) return false;
  for (size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || byte == 0x7F || byte == '"' || byte == '\\') return false;
  }
  return true;
}

void AppendFieldPart(ByteSink& sink, const char* boundary, const char* name, size_t nameLength,
                     const char* value, size_t valueLength) {
  if (!IsQuotableName(name, nameLength)) return;
  AppendPartOpening(sink, boundary);
  Append(sink, name, nameLength);
  AppendText(sink, "\"\r\n\r\n");
  Append(sink, value, valueLength);
  AppendPartEnd(sink);
}

void AppendFilePartHead(ByteSink& sink, const char* boundary, const char* name,
                        const char* fileName, size_t fileNameLength, const char* contentType) {
  AppendPartOpening(sink, boundary);
  AppendText(sink, name);
  AppendText(sink, "\"; filename=\"");
  Append(sink, fileName, fileNameLength);
  AppendText(sink, "\"\r\nContent-Type: ");
  AppendText(sink, contentType);
  AppendText(sink, "\r\n\r\n");
}

void AppendPartEnd(ByteSink& sink) { AppendText(sink, "\r\n"); }

void AppendClosing(ByteSink& sink, const char* boundary) {
  AppendText(sink, "--");
  Append(sink, boundary, kBoundaryLength);
  AppendText(sink, "--\r\n");
}

void AppendContentType(ByteSink& sink, const char* boundary) {
  AppendText(sink, "multipart/form-data; boundary=");
  Append(sink, boundary, kBoundaryLength);
}

void StartBoundaryScan(BoundaryScan& scan, const char* boundary) {
  for (size_t i = 0; i < kBoundaryLength; ++i) scan.Boundary[i] = boundary[i];
  scan.Boundary[kBoundaryLength] = '\0';
  // Fallback[i]: the length of the longest proper prefix of Boundary[0..i]
  // that is also its suffix.
  scan.Fallback[0] = 0;
  size_t length = 0;
  for (size_t i = 1; i < kBoundaryLength; ++i) {
    while (length > 0 && scan.Boundary[i] != scan.Boundary[length]) {
      length = scan.Fallback[length - 1];
    }
    if (scan.Boundary[i] == scan.Boundary[length]) ++length;
    scan.Fallback[i] = static_cast<uint8_t>(length);
  }
  scan.Matched = 0;
  scan.Found = false;
}

void FeedBoundaryScan(BoundaryScan& scan, const char* bytes, size_t count) {
  for (size_t i = 0; i < count && !scan.Found; ++i) {
    while (scan.Matched > 0 && bytes[i] != scan.Boundary[scan.Matched]) {
      scan.Matched = scan.Fallback[scan.Matched - 1];
    }
    if (bytes[i] == scan.Boundary[scan.Matched]) ++scan.Matched;
    if (scan.Matched == kBoundaryLength) scan.Found = true;
  }
}
