// Planted modules on Linux: a module that the search found through an empty or "." entry of
// LD_LIBRARY_PATH carries a relative name in its link map ("ZT1Ad32.dll", "./ZT1Ad32.dll"),
// the folder part of which is the current folder.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // dlinfo
#endif
#include <dlfcn.h>
#include <errno.h>
#include <link.h>

#include <cstring>

#include "platform/platform.h"

namespace ztdev::platform {

bool LoadedFromCurrentFolder(ModuleHandle module) {
    const int saved = errno;
    link_map* map = nullptr;
    bool current = false;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr &&
        map->l_name[0] != '\0' && map->l_name[0] != '/') {
        // The folder part: nothing, or "." and "/" alone ("./", ".//./").
        const char* name = map->l_name;
        const char* slash = std::strrchr(name, '/');
        current = true;
        for (const char* c = name; slash != nullptr && c < slash; ++c) {
            if (*c != '.' && *c != '/') current = false;
            if (c[0] == '.' && c[1] == '.') current = false;
        }
    }
    errno = saved;
    return current;
}

}  // namespace ztdev::platform
