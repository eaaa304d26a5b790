// The URL of a minidump upload endpoint: checked, and split into what a
// request needs. The whole URL is a secret (its path, query or userinfo
// often holds a key): nothing here prints it.
#pragma once

#include <cstddef>
#include <cstdint>

// The longest URL taken is 2,047 units, the 2,048th being its NUL.
constexpr size_t kUploadUrlCapacity = 2048;

// A part of the URL's text: its first unit and its length.
struct UrlSpan {
  size_t Start;
  size_t Length;
};

struct UploadUrl {
  bool Secure;           // https; otherwise http to a loopback host
  uint16_t Port;         // as written, or 443 / 80
  UrlSpan Host;          // a name, an IPv4 address, or an IPv6 address without its brackets
  UrlSpan PathAndQuery;  // from its '/' or '?' to the end; empty when there is none
  size_t Length;         // of the whole URL
};

// True when `text` (NUL-terminated within kUploadUrlCapacity units) is an
// upload URL we send to: "https://" or "http://" (either in any case), a
// host and an optional port 1 to 65535, then an optional path and query.
// Refused: any unit outside printable ASCII (a space, a control, anything
// past 0x7E: a host percent-encodes them), a backslash, a fragment,
// userinfo (a URL such as https://crash.example@other.example/ reads as one
// host and goes to another; no server we document needs it), a malformed
// percent escape, characters a URL may not hold, and http to any host but
// 127.0.0.1, [::1] and localhost.
bool ParseUploadUrl(const char16_t* text, UploadUrl& url);

// The request target of `url` (whose text is `text`): its path and query,
// with a '/' before a query that has no path, or "/" alone; NUL-terminated
// in `buffer`. False when it does not fit.
bool BuildRequestTarget(const char16_t* text, const UploadUrl& url, char16_t* buffer,
                        size_t capacity);

// The host of `url` as its own NUL-terminated text; false when it does not fit.
bool CopyUrlHost(const char16_t* text, const UploadUrl& url, char16_t* buffer, size_t capacity);
