// The checks that the handler process makes of what the host hands it before
// it lets any of it steer a path: the folders and the log that it writes to,
// and the name part that every dump file name starts with.
#pragma once

#include <cstddef>

// True for a path the handler may create or append a file at: NUL-terminated
// within `capacity` units, 1 to 259 units, no control character, none of
// '"' '<' '>' '|' '*' '?', a ':' only as a drive's second unit, not in the
// device namespaces (\\.\, \\?\, \??\, in either slash), and no component
// that is a reserved device name (CON, NUL, COM1 and the like, with or
// without an extension).
bool IsAcceptedPath(const char16_t* path, size_t capacity);

// True for the part of a file name the handler puts before the dump's own
// name (the host's executable name and a hyphen): NUL-terminated within
// `capacity`, possibly empty, with no separator, ':', control or wildcard
// character, and not "." or "..".
bool IsAcceptedNamePart(const char16_t* part, size_t capacity);
