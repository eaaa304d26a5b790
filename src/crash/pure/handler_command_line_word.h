// What the host's command line and the handler's reading of it share.
#pragma once

#include <cstddef>

// The word after the program's path that names the hand-over.
constexpr char16_t kHandlerCommandLineWord[] = u"orvanthel-handler";
// A path of 1 to 259 units and its NUL.
constexpr size_t kHandlerPathLimit = 260;
