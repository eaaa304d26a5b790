// The lines that the host's annotations add to a record of format 1, after
// its detail lines, one a pair in the table's order, in the record's style:
//
//     annotation KEY="VALUE"
//
// the key as it is (it holds no space, '"' or '='), the value escaped
// (record_escape.h), so that a record stays one record and one line a field.
#pragma once

#include <cstddef>

#include "crash/pure/annotation_table.h"

// The longest line: its indent and name, the longest key, '=' and the
// quotes, the longest value with every byte escaped, CR LF.
constexpr size_t kAnnotationLineLimit =
    sizeof "    annotation " - 1 + kAnnotationKeyLimit + 3 + 4 * kAnnotationValueLimit + 2;

// Room for every line of a full table at its longest, and the NUL.
constexpr size_t kAnnotationLinesCapacity = kAnnotationLimit * kAnnotationLineLimit + 1;

// Writes the line of each well-formed pair of `table` into `buffer`, whole
// lines only: the first line that does not fit ends the text, so a text cut
// short still ends at a line's end. Returns the length; NUL-terminated when
// `capacity` is not 0.
size_t FormatAnnotationLines(char* buffer, size_t capacity, const AnnotationTable& table);
