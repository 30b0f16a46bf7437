// Finding an object that is already loaded in the process by its file name, the way Windows
// matches a loaded module: by the last component of the path it was loaded under, or by its
// SONAME, exactly and case kept. Reads the loader's list only; never loads anything.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ztdev::platform {

// What the walk knows of the object that matched. Valid until the next walk.
struct LoadedObject {
    void* handle = nullptr;         // the handle the loader gave us for it before, else null
    void* map = nullptr;            // the object's link map, when the walk could tell it
    std::uintptr_t base = 0;        // load address
    const void* segments = nullptr; // program headers, null when not known
    unsigned segmentCount = 0;
    std::size_t entry = 0;          // where the walk keeps it
    bool sonameIsName = false;      // its SONAME is the file name searched for
};

// What to open for a module of that file name if it is already loaded: a copy in `path` of the
// exact path under which the first matching object (in load order; the executable and the vDSO
// left out) was loaded, which dlopen takes without a search; the name itself where the walk
// cannot tell (a name with a directory, a matching path longer than `capacity`) and the loader's
// own matching by name decides; null when no object of that name is loaded. When `object` is
// given and the path is returned, it receives what the walk knows of the object.
const char* LoadedObjectName(const char* fileName, char* path, std::size_t capacity,
                             LoadedObject* object = nullptr);

// Notes that `handle`, which dlopen returned for `object`, is the object's loader handle: later
// finds of it take the handle from the walk instead of asking the loader again.
void NoteHandle(const LoadedObject& object, void* handle);

// Frees what the walk keeps; the next walk starts afresh. For the library's unload.
void ForgetLoadedObjects();

// True when `address` lies within one of the object's loaded segments.
bool InLoadedSegments(const LoadedObject& object, const void* address);

}  // namespace ztdev::platform
