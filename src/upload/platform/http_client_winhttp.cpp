#include "upload/platform/http_client.h"

#include <windows.h>
#include <winhttp.h>

namespace {

const wchar_t kUserAgent[] = L"Quendrix.Orvanthel.Framework.Native uploader";

DWORD LastError = 0;

bool Failed() {
  LastError = GetLastError();
  return false;
}

const wchar_t* AsWide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

}  // namespace

bool OpenHttpSession(HttpSession& session) {
  session = HttpSession{};
  HINTERNET handle = WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                 WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  session.Proxy = ProxyChoice::Automatic;
  if (handle == nullptr) {
    handle = WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                         WINHTTP_NO_PROXY_BYPASS, 0);
    session.Proxy = ProxyChoice::Default;
  }
  if (handle == nullptr) return Failed();
  if (!WinHttpSetTimeouts(handle, kResolveTimeoutMs, kConnectTimeoutMs, kSendTimeoutMs,
                          kReceiveTimeoutMs)) {
    Failed();
    WinHttpCloseHandle(handle);
    return false;
  }
  DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(handle, WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects);
  // The wait for the whole head of the answer has a bound of its own (90 s
  // by default on Windows; none under Wine 8, where a server that never
  // answers held a request until it closed).
  DWORD answerTimeout = kReceiveTimeoutMs;
  WinHttpSetOption(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &answerTimeout,
                   sizeof answerTimeout);
  session.Session = handle;
  return true;
}

void CloseHttpSession(HttpSession& session) {
  if (session.Session != nullptr) WinHttpCloseHandle(session.Session);
  session.Session = nullptr;
}

bool StartPost(HttpSession& session, HttpPost& post, const char16_t* host, uint16_t port,
               bool secure, const char16_t* target, const char16_t* headers, uint32_t bodyLength) {
  post = HttpPost{};
  post.Connection = WinHttpConnect(session.Session, AsWide(host), port, 0);
  if (post.Connection == nullptr) return Failed();
  post.Request =
      WinHttpOpenRequest(post.Connection, L"POST", AsWide(target), nullptr, WINHTTP_NO_REFERER,
                         WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
  if (post.Request == nullptr) return Failed();
  DWORD answerTimeout = kReceiveTimeoutMs;
  WinHttpSetOption(post.Request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &answerTimeout,
                   sizeof answerTimeout);
  if (!WinHttpSendRequest(post.Request, AsWide(headers), static_cast<DWORD>(-1L),
                          WINHTTP_NO_REQUEST_DATA, 0, bodyLength, 0)) {
    return Failed();
  }
  return true;
}

bool SendBodyBytes(HttpPost& post, const void* bytes, uint32_t count) {
  const auto* cursor = static_cast<const char*>(bytes);
  while (count > 0) {
    DWORD written = 0;
    if (!WinHttpWriteData(post.Request, cursor, count, &written)) return Failed();
    if (written == 0 || written > count) {
      LastError = ERROR_WINHTTP_CONNECTION_ERROR;
      return false;
    }
    cursor += written;
    count -= written;
  }
  return true;
}

bool ReceiveAnswer(HttpPost& post, char* head, uint32_t headCapacity, uint32_t& headLength,
                   char* body, uint32_t bodyCapacity, uint32_t& bodyLength) {
  headLength = 0;
  bodyLength = 0;
  if (!WinHttpReceiveResponse(post.Request, nullptr)) return Failed();

  // The raw head in UTF-16, read into the caller's buffer from its back
  // half, then narrowed into its front.
  const uint32_t units = headCapacity / 2;
  auto* wide = reinterpret_cast<wchar_t*>(head + headCapacity - units * sizeof(wchar_t));
  DWORD bytes = units * sizeof(wchar_t);
  if (units == 0 ||
      !WinHttpQueryHeaders(post.Request, WINHTTP_QUERY_RAW_HEADERS_CRLF,
                           WINHTTP_HEADER_NAME_BY_INDEX, wide, &bytes, WINHTTP_NO_HEADER_INDEX)) {
    // A head larger than the buffer: only its status is read.
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(post.Request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                             WINHTTP_NO_HEADER_INDEX) ||
        status < 100 || status > 599 || headCapacity < 24) {
      return Failed();
    }
    static const char kStem[] = "HTTP/1.1 ";
    uint32_t at = 0;
    for (; kStem[at] != '\0'; ++at) head[at] = kStem[at];
    head[at++] = static_cast<char>('0' + status / 100);
    head[at++] = static_cast<char>('0' + status / 10 % 10);
    head[at++] = static_cast<char>('0' + status % 10);
    head[at++] = '\r';
    head[at++] = '\n';
    headLength = at;
  } else {
    const uint32_t count = bytes / sizeof(wchar_t);
    for (uint32_t i = 0; i < count; ++i) {
      const wchar_t unit = wide[i];
      head[i] = unit <= 0x7E ? static_cast<char>(unit) : '?';
    }
    headLength = count;
  }

  // One read of the body's start, for the output: a server that trickles
  // its body holds the request no longer than one receive timeout.
  DWORD read = 0;
  if (bodyCapacity > 0 && WinHttpReadData(post.Request, body, bodyCapacity, &read)) {
    bodyLength = read;
  }
  return true;
}

void EndPost(HttpPost& post) {
  if (post.Request != nullptr) WinHttpCloseHandle(post.Request);
  if (post.Connection != nullptr) WinHttpCloseHandle(post.Connection);
  post = HttpPost{};
}

uint32_t LastHttpError() { return LastError; }

// Wine's WinHTTP passes the socket's own error on (WSAETIMEDOUT, 10060)
// where Windows says ERROR_WINHTTP_TIMEOUT.
bool LastHttpErrorWasTimeout() {
  constexpr DWORD kSocketTimedOut = 10060;
  return LastError == ERROR_WINHTTP_TIMEOUT || LastError == kSocketTimedOut;
}
