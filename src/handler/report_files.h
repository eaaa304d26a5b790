// The files of one request taken: the record (with its detail lines), the
// entry that names an earlier record, the dump; then the answer.
#pragma once

#include "handler/request_intake.h"

// Writes what `request` asks for where the host's settings say, answers the
// host, and wakes it. A dump is discarded unless it was written whole while
// the host still waited for it.
void ServeRequest(TakenRequest& request);
