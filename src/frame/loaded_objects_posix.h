// Finding an object that is already loaded in the process by its file name, the way Windows
// matches a loaded module: by the last component of the path it was loaded under, or by its
// SONAME, exactly and case kept. Reads the loader's list only; never loads anything.
#pragma once

#include <cstddef>

namespace ztdev::platform {

enum class LoadedObjectMatch {
    kNone,         // no loaded object has that name
    kFound,        // `path` holds the path the first matching object was loaded under
    kPathTooLong,  // an object matched, but its path does not fit into `path`
};

// Walks the loaded objects in load order, the executable and the vDSO left out. On kFound
// `path` is a copy, safe to use after the walk (dlopen of exactly that path takes that object
// without a search). `fileName` is a bare file name.
LoadedObjectMatch FindLoadedObjectPath(const char* fileName, char* path, std::size_t capacity);

}  // namespace ztdev::platform
