// The loader's own word on the images it maps: those it holds now, and a
// notice for each one it maps or is about to unmap from then on (ntdll's
// LdrEnumerateLoadedModules and LdrRegisterDllNotification, found by name).
// Every notice comes on the thread that loads or unloads, inside the loader
// lock.
#pragma once

#include <cstdint>

// `mapped`: the image at `base` is mapped and the loader will give notice
// before it unmaps it; otherwise the image at `base` is about to go.
using LoaderNotice = void (*)(uintptr_t base, bool mapped);

// Gives `notice` the process's executable and each image whose attach has
// run (of those the loader tells when they go; of one still attaching, it
// may have told its mapping before), then every map and unmap the loader
// tells from now on. False, and nothing given, when the platform has no such
// notices. Called inside the loader lock (the module's attach), which both
// calls take.
bool StartLoaderNotices(LoaderNotice notice);

// No notice is given after this returns. Inside the loader lock too.
void StopLoaderNotices();
