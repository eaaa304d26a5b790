// One HTTP POST over WinHTTP: the system's proxy, TLS with the platform's
// certificate checks (never switched off), timeouts on resolving,
// connecting, sending and receiving, and no redirect followed.
#pragma once

#include <cstddef>
#include <cstdint>

// Each timeout bounds one step of a request: a server that stops answering
// costs at most this long per step.
constexpr uint32_t kResolveTimeoutMs = 10000;
constexpr uint32_t kConnectTimeoutMs = 10000;
constexpr uint32_t kSendTimeoutMs = 30000;
constexpr uint32_t kReceiveTimeoutMs = 30000;

// How the session found its proxy: the platform's automatic proxy
// (Windows 8.1 and later), or, where that is not known, the default one.
enum class ProxyChoice : uint8_t { Automatic, Default };

struct HttpSession {
  void* Session;
  ProxyChoice Proxy;
};
bool OpenHttpSession(HttpSession& session);
void CloseHttpSession(HttpSession& session);

struct HttpPost {
  void* Connection;
  void* Request;
};

// Connects to `host`:`port` and sends the request's head: POST `target`
// with `headers` (CR LF separated), announcing `bodyLength` bytes of body.
bool StartPost(HttpSession& session, HttpPost& post, const char16_t* host, uint16_t port,
               bool secure, const char16_t* target, const char16_t* headers, uint32_t bodyLength);
// Sends the next bytes of the body.
bool SendBodyBytes(HttpPost& post, const void* bytes, uint32_t count);
// Waits for the answer (its head within kReceiveTimeoutMs) and reads its
// head (the status line and headers as the platform gives them, each unit
// past 0x7E made '?', at most `headCapacity` bytes) and what one read gives
// of its body, at most `bodyCapacity` bytes.
bool ReceiveAnswer(HttpPost& post, char* head, uint32_t headCapacity, uint32_t& headLength,
                   char* body, uint32_t bodyCapacity, uint32_t& bodyLength);
void EndPost(HttpPost& post);

// Why the last step failed, for the output (a WinHTTP or system error).
uint32_t LastHttpError();
// True when that error was a timeout.
bool LastHttpErrorWasTimeout();
