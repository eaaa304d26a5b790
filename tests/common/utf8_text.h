// Wide text as the test programs write it into their summaries and notes.
#pragma once

#include <string>

// `text` in UTF-8.
std::string Utf8(const std::wstring& text);
