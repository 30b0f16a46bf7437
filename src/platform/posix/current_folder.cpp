// Planted modules on Linux: a module that the search found through a relative entry of
// LD_LIBRARY_PATH carries a relative name in its link map ("ZT1Ad32.dll", "./ZT1Ad32.dll",
// "sub/../ZT1Ad32.dll"), whose folder part is resolved against the current folder.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // dlinfo
#endif
#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <stdlib.h>

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace ztdev::platform {

bool LoadedFromCurrentFolder(ModuleHandle module) {
    const int saved = errno;
    link_map* map = nullptr;
    bool current = false;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr &&
        map->l_name[0] != '\0' && map->l_name[0] != '/') {
        // Found through a relative entry ("", ".", "sub/.."): its folder part, resolved
        // against the current folder, is the current folder itself or another folder.
        char* folder = strdup(map->l_name);
        char* slash = folder != nullptr ? std::strrchr(folder, '/') : nullptr;
        if (folder != nullptr && slash == nullptr) {
            current = true;
        } else if (folder != nullptr) {
            slash[1] = '\0';
            char* resolved = realpath(folder, nullptr);
            char* here = realpath(".", nullptr);
            current = resolved != nullptr && here != nullptr && std::strcmp(resolved, here) == 0;
            std::free(here);
            std::free(resolved);
        }
        std::free(folder);
    }
    errno = saved;
    return current;
}

}  // namespace ztdev::platform
