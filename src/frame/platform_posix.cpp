// Platform services over the dynamic loader and the C heap. Driver and service modules keep
// their Windows file names ("ZT1Ad32.dll") as ELF shared objects on the ordinary dlopen search.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // dladdr1, dlinfo
#endif
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/platform.h"

namespace ztdev::platform {

ModuleHandle LoadModuleFile(const char* fileName) {
    return dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
}

ModuleHandle FindLoadedModule(const char* fileName) {
    // RTLD_NOLOAD still adds a reference on glibc: hand it back at once. The module stays
    // mapped, because whoever loaded it still holds it.
    ModuleHandle module = dlopen(fileName, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (module != nullptr) dlclose(module);
    return module;
}

void ReleaseModuleHandle(ModuleHandle module) { dlclose(module); }

void* LookupExport(ModuleHandle module, const char* name) {
    void* address = dlsym(module, name);
    if (address == nullptr) return nullptr;
    // dlsym also searches the module's dependencies; accept only what the module defines.
    link_map* own = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &own) != 0) return nullptr;
    Dl_info info;
    link_map* owner = nullptr;
    if (dladdr1(address, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0) {
        return nullptr;
    }
    return owner == own ? address : nullptr;
}

void* AllocateCell(std::size_t bytes) { return std::malloc(bytes); }

void FreeCell(void* cell) { std::free(cell); }

void ShowErrorMessage(const char* text) {
    std::fprintf(stderr, "Error: %s\n", text);
    std::fflush(stderr);
    // Like a modal box, wait for the user's acknowledgement when there is a terminal to ask.
    const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return;
    static const char prompt[] = "Press Enter to continue.\n";
    if (write(tty, prompt, sizeof(prompt) - 1) >= 0) {
        char c = 0;
        while (read(tty, &c, 1) == 1 && c != '\n') {
        }
    }
    close(tty);
}

}  // namespace ztdev::platform
