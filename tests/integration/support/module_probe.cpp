#include "module_probe.h"

#include <cstdlib>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace ztdev::integration {

std::string FixtureDirectory() {
    const char* dir = std::getenv("ZTDEV_FIXTURE_DIR");
    return dir != nullptr ? dir : "";
}

#if defined(_WIN32)

namespace {
// The module set is chosen by a DLL directory, set before the first test runs. The loader looks
// in the executable's own folder first, so the fixture modules never sit there.
const bool gDllDirectorySet = [] {
    const std::string dir = FixtureDirectory();
    return !dir.empty() && SetDllDirectoryA(dir.c_str()) != 0;
}();
}  // namespace

bool FixtureSetReady() { return gDllDirectorySet; }

bool IsLoaded(const char* fileName) { return GetModuleHandleA(fileName) != nullptr; }

ModuleHold::ModuleHold(const char* fileName) : handle_(LoadLibraryA(fileName)) {}

void ModuleHold::Release() {
    if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = nullptr;
}

void* ModuleHold::PlainLookup(const char* name) const {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

#else

// LD_LIBRARY_PATH is read once at process start: the set must be on it from the beginning.
bool FixtureSetReady() {
    const std::string dir = FixtureDirectory();
    const char* path = std::getenv("LD_LIBRARY_PATH");
    return !dir.empty() && path != nullptr && std::string(path).find(dir) != std::string::npos;
}

bool IsLoaded(const char* fileName) {
    // RTLD_NOLOAD adds a reference to a loaded module on glibc; give it back at once.
    void* handle = dlopen(fileName, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

ModuleHold::ModuleHold(const char* fileName) : handle_(dlopen(fileName, RTLD_NOW | RTLD_LOCAL)) {}

void ModuleHold::Release() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
}

void* ModuleHold::PlainLookup(const char* name) const { return dlsym(handle_, name); }

#endif

ModuleHold::~ModuleHold() { Release(); }

}  // namespace ztdev::integration
