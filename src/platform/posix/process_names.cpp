// The files of this library and of the program, as absolute paths, on Linux.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // dladdr
#endif
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include "platform/platform.h"

namespace ztdev::platform {
namespace {

// The path into `out`; 0 when it does not fit whole (a cut path would mislead).
std::size_t Copy(const char* text, char* out, std::size_t size) {
    const int length = std::snprintf(out, size, "%s", text);
    if (length < 0 || static_cast<std::size_t>(length) >= size) {
        if (size > 0) out[0] = '\0';
        return 0;
    }
    return static_cast<std::size_t>(length);
}

}  // namespace

std::size_t LibraryPath(char* out, std::size_t size) {
    Dl_info info;
    void* self = reinterpret_cast<void*>(&LibraryPath);
    if (dladdr(self, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
        return 0;
    }
    // Loaded through a relative path: made absolute for the reader.
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved) != nullptr) return Copy(resolved, out, size);
    return Copy(info.dli_fname, out, size);
}

std::size_t ProgramPath(char* out, std::size_t size) {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return 0;
    path[length] = '\0';
    return Copy(path, out, size);
}

}  // namespace ztdev::platform
