// Files as the test programs read them back: whole, shared with any writer.
#pragma once

#include <string>

// The whole content of a file; `exists` tells a missing file from an empty one.
std::string ReadFileBytes(const std::wstring& path, bool* exists = nullptr);
