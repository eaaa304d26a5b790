// A request of the host, checked and copied out of the host before anything
// else is done with it.
#pragma once

#include <cstdint>

#include "crash/pure/crash_types.h"
#include "platform/handler_platform.h"

struct TakenRequest {
  int32_t Sequence;
  uint32_t ThreadId;
  uint32_t Files;  // kHandover* bits
  ReportOrigin Origin;
  uint32_t Report;         // the host's report that asks, shared by its requests
  int32_t AnnotationCopy;  // the copy of the host's annotations it names; -1: none
  uint64_t SystemTime;
  CrashTime GivenTime;
  CrashTime RecordTime;
  // The faulting thread's exception, this process's own copies.
  EXCEPTION_RECORD Record;
  CONTEXT Context;
  EXCEPTION_POINTERS Pointers;
};

// The request now in the section, taken (its state Taken) when it is one the
// host made and it checks out: a sequence after the last one taken, known
// files and origin, a running thread of the host, exception records that
// could be read whole. Null when there is none to take; a request refused is
// never looked at again.
TakenRequest* TakeRequest();

// True while the host still waits for the request taken (it has not gone on
// after its bound, nor made another).
bool RequestStillWanted(const TakenRequest& request);
