// Platform services over the dynamic loader and the C heap. Driver and service modules keep
// their Windows file names ("ZT1Ad32.dll") as ELF shared objects on the ordinary dlopen search.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // dladdr1, dlinfo
#endif
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix/loaded_objects.h"
#include "platform/posix/module_search.h"
#include "platform/platform.h"

namespace ztdev::platform {

namespace {

// Every module opens with its imports bound at once (a missing one fails the load, as on
// Windows) and keeps its symbols out of the process's global scope.
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL;

// The object that the last find or load handed out, for the lookup that follows it in the
// same operation: its loaded segments tell the module's own exports from its dependencies'.
struct HandedOut {
    ModuleHandle module = nullptr;
    LoadedObject object;
};

HandedOut gHandedOut;

// The loaded modules this library holds references to, by the file name they were loaded
// under. While it holds one, the object stays loaded and stays the first of that name in load
// order (the loader adds objects at the end), so a find of that name is answered here without
// a walk, whoever else loads or releases it meanwhile. A module that was already loaded is
// kept with what the walk knew of it; one that this library's load brought in is kept with
// its handle alone (its segments are not known without a walk).
struct Holding {
    char fileName[64];
    ModuleHandle module;
    LoadedObject object;
    unsigned long references;
};

Holding gHoldings[8];
unsigned long gHeldReferences = 0;  // the sum of the holdings' references

Holding* HoldingOf(const char* fileName) {
    if (gHeldReferences == 0) return nullptr;
    for (Holding& holding : gHoldings) {
        if (holding.references != 0 && std::strcmp(holding.fileName, fileName) == 0) {
            return &holding;
        }
    }
    return nullptr;
}

// Counts one more reference of the library to a module that the walk found.
void Hold(const char* fileName, ModuleHandle module, const LoadedObject& object) {
    if (Holding* holding = HoldingOf(fileName)) {
        if (holding->module == module) {
            ++holding->references;
            ++gHeldReferences;
        }
        return;  // another object under this name: it is walked for
    }
    const std::size_t length = std::strlen(fileName);
    for (Holding& holding : gHoldings) {
        if (holding.references != 0 || length >= sizeof(holding.fileName)) continue;
        std::memcpy(holding.fileName, fileName, length + 1);
        holding.module = module;
        holding.object = object;
        holding.references = 1;
        ++gHeldReferences;
        return;
    }
}

// Counts one reference of the library to `module` less, where one is counted.
void Unhold(ModuleHandle module) {
    for (Holding& holding : gHoldings) {
        if (holding.references != 0 && holding.module == module) {
            --holding.references;
            --gHeldReferences;
            return;
        }
    }
}

// A module that the walk found under no name of `fileName` and that the loader's search then
// loaded: it is new, the last object in load order, and held when its path ends in the file
// name (the loader's search joins a folder and the name). Where its handle is not its link map
// or its name tells another file, it is left to the walk, as before.
bool IsNewObjectNamed(ModuleHandle module, const char* fileName) {
    link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map != module || map->l_name == nullptr) {
        return false;
    }
    const char* slash = std::strrchr(map->l_name, '/');
    return std::strcmp(slash != nullptr ? slash + 1 : map->l_name, fileName) == 0;
}

// Whether `address`, which dlsym found through `module`, lies in the module itself rather than
// in one of its dependencies.
bool DefinedBy(ModuleHandle module, void* address) {
#ifdef DLFO_STRUCT_HAS_EH_DBASE
    // glibc 2.35 and later find the object of an address without taking the loader's lock and
    // without going through the list of objects; a dlopen handle is its object's link map.
    dl_find_object found;
    if (_dl_find_object(address, &found) == 0) return found.dlfo_link_map == module;
#endif
    link_map* own = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &own) != 0) return false;
    Dl_info info;
    link_map* owner = nullptr;
    if (dladdr1(address, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0) {
        return false;
    }
    return owner == own;
}

ModuleHandle HandOut(ModuleHandle module, const LoadedObject* object) {
    gHandedOut.module = module;
    gHandedOut.object = object != nullptr ? *object : LoadedObject{};
    return module;
}

// Nothing handed out: the object is read only beside a module (LookupExport), so it is left.
ModuleHandle HandOutNothing() {
    gHandedOut.module = nullptr;
    return nullptr;
}

}  // namespace

ModuleHandle LoadModuleFile(const char* fileName) {
    ForgetGuardStatus();
    // A module already loaded gets one reference more, without a search of the library path.
    char path[PATH_MAX];
    LoadedObject object;
    const char* loaded = LoadedObjectName(fileName, path, sizeof(path), &object);
    if (loaded == path && object.sonameIsName && object.map != nullptr) {
        // The loader matches a loaded object's SONAME by itself, and compares the bare name
        // with each object's names faster than a path that shares its folders with theirs. It
        // takes the first object in load order whose name or SONAME it is, which is the walk's
        // object; should it take another, that reference goes back and the path decides.
        ModuleHandle module = dlopen(fileName, kOpenFlags);
        if (module == object.map) {
            NoteHandle(object, module);
            Hold(fileName, module, object);
            return HandOut(module, &object);
        }
        if (module != nullptr) dlclose(module);
    }
    // A module not yet in the process is looked at first: a damaged file would hang or kill
    // the process in the loader.
    if (loaded == nullptr && !SafeToLoad(fileName)) return HandOut(nullptr, nullptr);
    ModuleHandle module = dlopen(loaded != nullptr ? loaded : fileName, kOpenFlags);
    if (module != nullptr && loaded == nullptr && IsNewObjectNamed(module, fileName)) {
        Hold(fileName, module, LoadedObject{});
        return HandOut(module, nullptr);
    }
    if (module == nullptr || loaded != path || module != object.map) return HandOut(module, nullptr);
    NoteHandle(object, module);
    Hold(fileName, module, object);
    return HandOut(module, &object);
}

ModuleHandle FindLoadedModule(const char* fileName) {
    if (const Holding* holding = HoldingOf(fileName)) {
        return HandOut(holding->module, &holding->object);
    }
    char path[PATH_MAX];
    LoadedObject object;
    const char* loaded = LoadedObjectName(fileName, path, sizeof(path), &object);
    if (loaded == nullptr) return HandOutNothing();  // no search of the library path
    // A handle the loader gave for this object before serves without asking it again.
    if (loaded == path && object.handle != nullptr) return HandOut(object.handle, &object);
    // RTLD_NOLOAD still adds a reference on glibc: hand it back at once. The module stays
    // mapped, because whoever loaded it still holds it.
    ModuleHandle module = dlopen(loaded, kOpenFlags | RTLD_NOLOAD);
    if (module != nullptr) dlclose(module);
    if (module == nullptr || loaded != path || module != object.map) return HandOut(module, nullptr);
    NoteHandle(object, module);
    return HandOut(module, &object);
}

void ReleaseModuleHandle(ModuleHandle module) {
    if (module == gHandedOut.module) HandOut(nullptr, nullptr);
    Unhold(module);
    dlclose(module);
}

void* LookupExport(ModuleHandle module, const char* name) {
    void* address = dlsym(module, name);
    if (address == nullptr) return nullptr;
    // dlsym also searches the module's dependencies; accept only what the module defines.
    if (module == gHandedOut.module && gHandedOut.object.segments != nullptr) {
        return InLoadedSegments(gHandedOut.object, address) ? address : nullptr;
    }
    return DefinedBy(module, address) ? address : nullptr;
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
