#include "crash/state/loader_images.h"

#include "platform/loader_notices.h"

namespace {

// A process of many modules holds a few hundred; an image that finds no slot
// is not known, and its name is asked of the kernel every time.
constexpr size_t kImageSlots = 512;

struct LoaderImages {
  volatile LONG Kept;      // 1 while the notices come
  volatile LONG Changing;  // 1 while a notice changes the table
  volatile LONG64 Notices;
  uintptr_t volatile Bases[kImageSlots];  // 0: a free slot
};
LoaderImages Images;

// The loader gives its notices one at a time, inside its lock; a second
// notice at once would wait here for a few instructions, never a report.
void BeginChange() {
  while (CompareExchange(&Images.Changing, 1, 0) != 0) YieldToOtherThreads();
  AtomicIncrement64(&Images.Notices);
}

void EndChange() {
  AtomicIncrement64(&Images.Notices);
  AtomicWrite(&Images.Changing, 0);
}

void OnLoaderNotice(uintptr_t base, bool mapped) {
  if (base == 0) return;
  BeginChange();
  uintptr_t volatile* free = nullptr;
  bool held = false;
  for (uintptr_t volatile& slot : Images.Bases) {
    if (slot == base) {
      if (!mapped) slot = 0;
      held = true;
    } else if (slot == 0 && free == nullptr) {
      free = &slot;
    }
  }
  if (mapped && !held && free != nullptr) *free = base;
  EndChange();
}

}  // namespace

void StartKeepingLoaderImages() {
  if (StartLoaderNotices(OnLoaderNotice)) AtomicWrite(&Images.Kept, 1);
}

void StopKeepingLoaderImages() {
  AtomicWrite(&Images.Kept, 0);
  StopLoaderNotices();
}

bool IsKnownLoaderImage(uintptr_t base, LONG64& notices) {
  if (AtomicRead(&Images.Kept) == 0) return false;
  const LONG64 before = AtomicRead64(&Images.Notices);
  if ((before & 1) != 0) return false;
  bool known = false;
  for (const uintptr_t volatile& slot : Images.Bases) {
    if (slot == base) {
      known = true;
      break;
    }
  }
  if (AtomicRead64(&Images.Notices) != before) return false;
  notices = before;
  return known;
}

bool NoLoaderNoticeSince(LONG64 notices) { return AtomicRead64(&Images.Notices) == notices; }
