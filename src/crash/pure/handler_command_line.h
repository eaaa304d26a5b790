// The handler process's command line: the only text that reaches it, made
// by the host and parsed strictly by the handler, which refuses anything
// else:
//
//     "<handler path>" orvanthel-handler <version> <section> <host> <work> <done>
//
// the version in decimal, then the values of four inherited handles in
// lower-case hexadecimal without leading zeros: the shared section, the
// host's process, the event that tells a request, the event that tells its
// answer.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kHandlerCommandLineCapacity = 512;

struct HandlerHandles {
  uint64_t Section;
  uint64_t Host;
  uint64_t Work;
  uint64_t Done;
};

// Fills `buffer` with the command line for the handler at `path` (1 to 259
// units, no '"'); false when it does not fit or the path is unusable.
bool FormatHandlerCommandLine(char16_t (&buffer)[kHandlerCommandLineCapacity], const char16_t* path,
                              uint32_t version, const HandlerHandles& handles);

enum class CommandLineVerdict : uint8_t {
  Accepted,
  Malformed,     // not the command line that a host makes
  OtherVersion,  // a host of another version made it
};

// Parses `line` (at most kHandlerCommandLineCapacity units read) as the
// handler of `version` expects it. Each handle is a non-zero multiple of 4
// no greater than `largestHandle`, and the four differ. On anything but
// Accepted, `handles` is all zero.
CommandLineVerdict ParseHandlerCommandLine(const char16_t* line, uint32_t version,
                                           uint64_t largestHandle, HandlerHandles& handles);
