// Where the loader lock and the bottom of the thread's stack are found from
// the calling thread's own environment block. The offsets differ per architecture, so each has its
// own file.
#pragma once

#if defined(_WIN64)
#include "platform/process_block_layout_x64.h"
#else
#include "platform/process_block_layout_x86.h"
#endif
