// The images that the loader mapped and will tell of before it unmaps them,
// kept from its notices (platform/loader_notices.h) from the module's attach
// to its detach, and a count of the notices: while the count stands still,
// no such image has gone or come, so a name the kernel gave for one of them
// still names the file mapped there.
//
// The notices come on the threads that load and unload, inside the loader
// lock, and change a fixed table in static storage between two steps of the
// count (odd while a change is made). A report reads the table without any
// lock: it notes the count, looks, and looks at the count again; a change
// made meanwhile makes the image not known for that report, which never
// waits. Images the loader did not map (a view of an image section made by
// the host itself) are never in the table: nothing tells when they go.
#pragma once

#include <cstdint>

#include "platform/win32_platform.h"

// Starts keeping the table, inside the loader lock (attach).
void StartKeepingLoaderImages();
// Stops, inside the loader lock (detach): from then on no image is known.
void StopKeepingLoaderImages();

// True when the image at `base` is one the loader mapped and will tell of
// before it goes; `notices` is then the count of notices at that moment
// (even). Called only by the thread that holds the report guard.
bool IsKnownLoaderImage(uintptr_t base, LONG64& notices);

// True while no notice has come since the count was `notices`.
bool NoLoaderNoticeSince(LONG64 notices);
