// A minimal host for one platform fact the load-cycle check depends on:
// whether HeapWalk counts each small block of the process heap (Wine 8) or
// only the groups a low-fragmentation heap carves them from (Wine 10). It
// shows what one block and its freeing look like, then leaks blocks as the
// load-cycle check's bounds assume, and fails when such a leak would pass
// the bound that HeapWalkSeesSmallBlocks() chooses.
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "stress_support.h"

namespace {

// The busy bytes that `count` leaked blocks of `size` bytes add, after the
// size was in use long enough for a low-fragmentation heap to take it on.
long long LeakShows(SIZE_T size, int count) {
  HANDLE heap = GetProcessHeap();
  for (int i = 0; i < 4096; ++i) HeapFree(heap, 0, HeapAlloc(heap, 0, size));
  const SIZE_T before = ProcessHeapBusyBytes();
  for (int i = 0; i < count; ++i) {
    if (HeapAlloc(heap, 0, size) == nullptr) Fail("HeapAlloc");
  }
  return static_cast<long long>(ProcessHeapBusyBytes()) - static_cast<long long>(before);
}

}  // namespace

// heap_walk_probe <leaking cycles> <bound KiB> <leak a cycle the bound catches>
//                 <bound KiB where HeapWalk shows groups> <leak a cycle that one catches>
int wmain(int argc, wchar_t** argv) {
  if (argc != 6) Fail("usage: heap_walk_probe <cycles> <KiB> <bytes> <KiB> <bytes>");
  const int cycles = _wtoi(argv[1]);
  const bool exact = HeapWalkSeesSmallBlocks();
  const long long bound = _wtoi(argv[exact ? 2 : 4]) * 1024LL;
  const SIZE_T leak = static_cast<SIZE_T>(_wtoi(argv[exact ? 3 : 5]));

  HANDLE heap = GetProcessHeap();
  const SIZE_T before = ProcessHeapBusyBytes();
  void* block = HeapAlloc(heap, 0, 64);
  const SIZE_T during = ProcessHeapBusyBytes();
  HeapFree(heap, 0, block);
  const SIZE_T after = ProcessHeapBusyBytes();
  std::printf("one 64-byte block: HeapWalk shows %+lld while allocated, %+lld once freed\n",
              static_cast<long long>(during) - static_cast<long long>(before),
              static_cast<long long>(after) - static_cast<long long>(before));
  std::printf("HeapWalk counts each small block: %s\n", exact ? "yes" : "no, only their groups");

  const long long shows = LeakShows(leak, cycles);
  std::printf("%d leaked blocks of %lu bytes (%lld in all): HeapWalk shows %+lld, bound %lld\n",
              cycles, static_cast<unsigned long>(leak), static_cast<long long>(leak) * cycles,
              shows, bound);
  if (shows <= bound) {
    std::printf("FAIL the load-cycle bound would miss this leak\n");
    return 1;
  }
  std::printf("the load-cycle bound catches it\n");
  return 0;
}
