#include "frame/module_access.h"

namespace ztdev::frame {

StatusCode LoadModule(const char* fileName) {
    return platform::LoadModuleFile(fileName) != nullptr ? ZT_OK : ZT_OPEN_DRIVER_FAILED;
}

platform::ModuleHandle FindModule(const char* fileName) {
    return platform::FindLoadedModule(fileName);
}

StatusCode ReleaseModule(const char* fileName) {
    if (platform::ModuleHandle module = FindModule(fileName)) {
        platform::ReleaseModuleHandle(module);
    }
    return ZT_OK;
}

void* LookupSymbol(platform::ModuleHandle module, const char* name) {
    return platform::LookupExport(module, name);
}

}  // namespace ztdev::frame
