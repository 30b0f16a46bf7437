// The walk of the loaded objects that the POSIX layer's find and load make, for the C
// baselines: the library's own walk, compiled in here, since the rules require it as they
// require dlopen.
#include "platform/posix/loaded_objects.h"
#include "platform_baseline.h"

extern "C" const char* BaselineLoadedName(const char* file, char* path, size_t capacity) {
    return ztdev::platform::LoadedObjectName(file, path, capacity);
}
