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

// WinHTTP, loaded from the system's folder by the first session of the
// process and kept: a handler that uploads nothing never loads it, so that
// its start costs what it cost without the upload (under Wine the import
// alone added 30 to 45 ms to every start), and no winhttp.dll beside the
// handler is ever taken for the system's. Only one thread of a process
// uploads (the handler's upload thread, or the command line's).
struct WinHttpCalls {
  decltype(&::WinHttpOpen) Open;
  decltype(&::WinHttpSetTimeouts) SetTimeouts;
  decltype(&::WinHttpSetOption) SetOption;
  decltype(&::WinHttpCloseHandle) CloseHandle;
  decltype(&::WinHttpConnect) Connect;
  decltype(&::WinHttpOpenRequest) OpenRequest;
  decltype(&::WinHttpSendRequest) SendRequest;
  decltype(&::WinHttpWriteData) WriteData;
  decltype(&::WinHttpReceiveResponse) ReceiveResponse;
  decltype(&::WinHttpQueryHeaders) QueryHeaders;
  decltype(&::WinHttpReadData) ReadData;
};
WinHttpCalls WinHttp;
bool WinHttpLoaded;

template <typename Call>
bool Resolve(HMODULE module, const char* name, Call& call) {
  const FARPROC found = GetProcAddress(module, name);
  call = reinterpret_cast<Call>(
      reinterpret_cast<void*>(found));  // NOLINT(bugprone-casting-through-void)
  return call != nullptr;
}

bool LoadWinHttp() {
  if (WinHttpLoaded) return true;
  const HMODULE module = LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return Failed();
  WinHttpCalls calls{};
  if (!Resolve(module, "WinHttpOpen", calls.Open) ||
      !Resolve(module, "WinHttpSetTimeouts", calls.SetTimeouts) ||
      !Resolve(module, "WinHttpSetOption", calls.SetOption) ||
      !Resolve(module, "WinHttpCloseHandle", calls.CloseHandle) ||
      !Resolve(module, "WinHttpConnect", calls.Connect) ||
      !Resolve(module, "WinHttpOpenRequest", calls.OpenRequest) ||
      !Resolve(module, "WinHttpSendRequest", calls.SendRequest) ||
      !Resolve(module, "WinHttpWriteData", calls.WriteData) ||
      !Resolve(module, "WinHttpReceiveResponse", calls.ReceiveResponse) ||
      !Resolve(module, "WinHttpQueryHeaders", calls.QueryHeaders) ||
      !Resolve(module, "WinHttpReadData", calls.ReadData)) {
    LastError = ERROR_PROC_NOT_FOUND;
    return false;
  }
  WinHttp = calls;
  WinHttpLoaded = true;
  return true;
}

}  // namespace

bool OpenHttpSession(HttpSession& session) {
  session = HttpSession{};
  if (!LoadWinHttp()) return false;
  HINTERNET handle = WinHttp.Open(kUserAgent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  session.Proxy = ProxyChoice::Automatic;
  if (handle == nullptr) {
    handle = WinHttp.Open(kUserAgent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
    session.Proxy = ProxyChoice::Default;
  }
  if (handle == nullptr) return Failed();
  if (!WinHttp.SetTimeouts(handle, kResolveTimeoutMs, kConnectTimeoutMs, kSendTimeoutMs,
                           kReceiveTimeoutMs)) {
    Failed();
    WinHttp.CloseHandle(handle);
    return false;
  }
  DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttp.SetOption(handle, WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects);
  // The wait for the whole head of the answer has a bound of its own (90 s
  // by default on Windows; none under Wine 8, where a server that never
  // answers held a request until it closed).
  DWORD answerTimeout = kReceiveTimeoutMs;
  WinHttp.SetOption(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &answerTimeout,
                    sizeof answerTimeout);
  session.Session = handle;
  return true;
}

void CloseHttpSession(HttpSession& session) {
  if (session.Session != nullptr) WinHttp.CloseHandle(session.Session);
  session.Session = nullptr;
}

bool StartPost(HttpSession& session, HttpPost& post, const char16_t* host, uint16_t port,
               bool secure, const char16_t* target, const char16_t* headers, uint32_t bodyLength) {
  post = HttpPost{};
  post.Connection = WinHttp.Connect(session.Session, AsWide(host), port, 0);
  if (post.Connection == nullptr) return Failed();
  post.Request =
      WinHttp.OpenRequest(post.Connection, L"POST", AsWide(target), nullptr, WINHTTP_NO_REFERER,
                          WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
  if (post.Request == nullptr) return Failed();
  DWORD answerTimeout = kReceiveTimeoutMs;
  WinHttp.SetOption(post.Request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &answerTimeout,
                    sizeof answerTimeout);
  if (!WinHttp.SendRequest(post.Request, AsWide(headers), static_cast<DWORD>(-1L),
                           WINHTTP_NO_REQUEST_DATA, 0, bodyLength, 0)) {
    return Failed();
  }
  return true;
}

bool SendBodyBytes(HttpPost& post, const void* bytes, uint32_t count) {
  const auto* cursor = static_cast<const char*>(bytes);
  while (count > 0) {
    DWORD written = 0;
    if (!WinHttp.WriteData(post.Request, cursor, count, &written)) return Failed();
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
  if (!WinHttp.ReceiveResponse(post.Request, nullptr)) return Failed();

  // The raw head in UTF-16, read into the caller's buffer from its back
  // half, then narrowed into its front.
  const uint32_t units = headCapacity / 2;
  auto* wide = reinterpret_cast<wchar_t*>(head + headCapacity - units * sizeof(wchar_t));
  DWORD bytes = units * sizeof(wchar_t);
  if (units == 0 ||
      !WinHttp.QueryHeaders(post.Request, WINHTTP_QUERY_RAW_HEADERS_CRLF,
                            WINHTTP_HEADER_NAME_BY_INDEX, wide, &bytes, WINHTTP_NO_HEADER_INDEX)) {
    // A head larger than the buffer: only its status is read.
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttp.QueryHeaders(post.Request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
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
  if (bodyCapacity > 0 && WinHttp.ReadData(post.Request, body, bodyCapacity, &read)) {
    bodyLength = read;
  }
  return true;
}

void EndPost(HttpPost& post) {
  if (post.Request != nullptr) WinHttp.CloseHandle(post.Request);
  if (post.Connection != nullptr) WinHttp.CloseHandle(post.Connection);
  post = HttpPost{};
}

uint32_t LastHttpError() { return LastError; }

// Wine's WinHTTP passes the socket's own error on (WSAETIMEDOUT, 10060)
// where Windows says ERROR_WINHTTP_TIMEOUT.
bool LastHttpErrorWasTimeout() {
  constexpr DWORD kSocketTimedOut = 10060;
  return LastError == ERROR_WINHTTP_TIMEOUT || LastError == kSocketTimedOut;
}
