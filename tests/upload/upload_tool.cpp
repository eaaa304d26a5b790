// The upload command line as the handler's main hands it over: this
// program stands in for that main, for the tests.
#include <cstddef>

#include "upload/upload_command.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 1) return 2;
  return RunUploadCommand(static_cast<size_t>(argc - 1),
                          reinterpret_cast<const char16_t* const*>(argv + 1));
}
