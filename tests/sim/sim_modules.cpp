/*
 * Wraps the platform's module loader and environment calls for the tests, one set for Windows and
 * one for systems with dlopen. Each successful Load takes a reference that Release gives back,
 * while IsLoaded leaves the count as it was.
 */
#include "sim_modules.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#include <stdlib.h>
#endif

namespace ztsim_test {

#if defined(_WIN32)
void* Load(const char* fileName) { return LoadLibraryA(fileName); }
void Release(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }
bool IsLoaded(const char* fileName) { return GetModuleHandleA(fileName) != nullptr; }
void* Symbol(void* module, const char* name) {
    FARPROC address = GetProcAddress(static_cast<HMODULE>(module), name);
    void* result;
    // Copies the bits, since a function pointer and an object pointer are different kinds of
    // pointer.
    std::memcpy(&result, &address, sizeof result);
    return result;
}
void SetVariable(const char* name, const char* value) { SetEnvironmentVariableA(name, value); }
#else
void* Load(const char* fileName) { return dlopen(fileName, RTLD_NOW | RTLD_LOCAL); }
void Release(void* module) { dlclose(module); }
bool IsLoaded(const char* fileName) {
    // RTLD_NOLOAD loads nothing but still adds a reference to a resident module, so it is closed
    // again.
    void* module = dlopen(fileName, RTLD_NOW | RTLD_NOLOAD);
    if (module != nullptr) dlclose(module);
    return module != nullptr;
}
void* Symbol(void* module, const char* name) { return dlsym(module, name); }
void SetVariable(const char* name, const char* value) {
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}
#endif

}  // namespace ztsim_test
