// The host's annotations (SetAnnotation): the key and value are checked and
// copied at the call, then stored for the reports (crash/state/annotation_store.h).
#pragma once

// Sets `key` (1 to 64 printable ASCII characters, no space, '"' or '=') to
// `value` (1 to 1,024 bytes of UTF-8), or removes it when `value` is null or
// empty. 1 when taken; 0, with nothing changed, for a key or value that is not
// valid, or a new key when 64 are set.
int ReplaceAnnotation(const char* key, const char* value);
