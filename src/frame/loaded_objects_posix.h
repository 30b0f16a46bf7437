// Finding an object that is already loaded in the process by its file name, the way Windows
// matches a loaded module: by the last component of the path it was loaded under, or by its
// SONAME, exactly and case kept. Reads the loader's list only; never loads anything.
#pragma once

#include <cstddef>

namespace ztdev::platform {

// What to open for a module of that file name if it is already loaded: a copy in `path` of the
// exact path under which the first matching object (in load order; the executable and the vDSO
// left out) was loaded, which dlopen takes without a search; the name itself where the walk
// cannot tell (a name with a directory, a matching path longer than `capacity`) and the loader's
// own matching by name decides; null when no object of that name is loaded.
const char* LoadedObjectName(const char* fileName, char* path, std::size_t capacity);

}  // namespace ztdev::platform
