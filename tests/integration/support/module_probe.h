// What the integration tests see of the platform's loader, independently of the library:
// whether a module is in the process, holding a module the way another part of the
// application would, and the platform's own lookup for comparison.
#pragma once

#include <string>

namespace ztdev::integration {

// True if a module of that file name is mapped into the process. Never loads it and leaves its
// reference count as it was.
bool IsLoaded(const char* fileName);

// One reference to a module, taken with the platform's own loader (dlopen / LoadLibraryA) and
// given back on destruction.
class ModuleHold {
public:
    explicit ModuleHold(const char* fileName);
    ~ModuleHold();
    ModuleHold(const ModuleHold&) = delete;
    ModuleHold& operator=(const ModuleHold&) = delete;

    bool held() const { return handle_ != nullptr; }
    // The platform's plain lookup (dlsym / GetProcAddress) in the held module.
    void* PlainLookup(const char* name) const;
    // Gives the reference back now.
    void Release();

private:
    void* handle_;
};

// The module set folder that this test program was started with ("" when none).
std::string FixtureDirectory();

// True once the module set is on the module search path of this process.
bool FixtureSetReady();

// True on ELF platforms, where a plain dlsym also searches a module's dependencies.
constexpr bool kPlainLookupSearchesDependencies =
#if defined(_WIN32)
    false;
#else
    true;
#endif

}  // namespace ztdev::integration
