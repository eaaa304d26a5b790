// The host's annotations, read from the host's memory: the copy of its table
// that the request names (which the host keeps from its setters while it
// waits), or else the one its store makes current, taken whole by the copy's
// sequence (even, and the same before and after the read), never by a lock.
#pragma once

#include <cstdint>

#include "crash/pure/annotation_table.h"

// The annotations of the host's report `report` (a request's Report), from
// `copy` (a request's AnnotationCopy, checked here): read at its first
// request, and the same for the others of that report, so that its record
// and its dump carry one table. Null when the host has none, when the store
// cannot be read, or when the copy did not stay whole over a few tries. The
// table is the host's bytes: every formatter checks each pair. Valid until
// the next call for another report.
const AnnotationTable* HostAnnotationsOfReport(uint32_t report, int32_t copy);
