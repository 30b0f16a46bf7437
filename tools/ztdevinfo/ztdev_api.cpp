#include "ztdev_api.h"

#include <cstring>

namespace ztdevinfo {

// Platform halves, in ztdev_api_posix.cpp and ztdev_api_win32.cpp.
void* OpenLibrary(const std::string& explicitPath, std::string& path, std::string& error);
void* LookupFunction(void* library, const char* name);

namespace {

template <class Fn>
bool Bind(void* library, const char* name, Fn& fn, std::string& error) {
    void* address = LookupFunction(library, name);
    if (address == nullptr) {
        error = std::string("the library has no function ") + name;
        return false;
    }
    static_assert(sizeof(fn) == sizeof(address), "function and data pointers differ");
    std::memcpy(&fn, &address, sizeof fn);
    return true;
}

}  // namespace

bool LoadZtdev(const std::string& explicitPath, ZtdevApi& api, std::string& error) {
    void* library = OpenLibrary(explicitPath, api.path, error);
    return library != nullptr &&
           Bind(library, "ZTDevGetErrorString", api.getErrorString, error) &&
           Bind(library, "ZTDevOpenDriver", api.openDriver, error) &&
           Bind(library, "ZTDevCloseDriver", api.closeDriver, error) &&
           Bind(library, "ZTDevGetFuncAddr", api.getFuncAddr, error) &&
           Bind(library, "ZTDevGetCardNumber", api.getCardNumber, error) &&
           Bind(library, "ZTDevGetTypeFromIndex", api.getTypeFromIndex, error) &&
           Bind(library, "ZTDevGetStaticMem", api.getStaticMem, error);
}

}  // namespace ztdevinfo
