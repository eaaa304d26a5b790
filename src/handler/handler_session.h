// What the handler holds for the whole of its life: the objects its host
// handed it, checked, and the requests it has taken.
#pragma once

#include <cstdint>

#include "crash/pure/handover_section.h"
#include "platform/handler_platform.h"

struct HandlerSession {
  HANDLE Host;  // the host's process: query, read, wait
  uint32_t HostProcessId;
  HANDLE Work;  // set by the host: a request, or the stop
  HANDLE Done;  // set by the handler: an answer
  HandoverSection* Section;
  // The sequence of the request taken last; none is taken twice.
  int32_t LastTaken;
  bool TakenAny;
  // Where the host said its annotations are (HostTables at the start): an
  // address of the host's, only ever read from outside; 0 for none.
  uint64_t HostAnnotations;
};

extern HandlerSession TheHandler;

// The handler's exit codes, which tell the host why it ended.
constexpr uint32_t kHandlerEnded = 0;             // its host ended, or asked it to
constexpr uint32_t kHandlerMalformedLine = 2;     // a command line no host makes
constexpr uint32_t kHandlerOtherVersion = 3;      // a host of another version
constexpr uint32_t kHandlerUnusableHandOver = 4;  // a handle or the section does not check out
constexpr uint32_t kHandlerWaitFailed = 5;        // its wait failed
