// Where a module is found, with the platform services that the library's trace uses, so that
// the path and the reason read exactly as in the trace.
#include "frame/platform.h"
#include "survey.h"

namespace ztdevinfo {

// Platform halves, in ztdev_api_posix.cpp and ztdev_api_win32.cpp: the library's own way of
// loading a module by file name, and its release.
void* LoadModuleByName(const char* fileName);
void ReleaseModule(void* module);

ModuleFile LocateModule(const char* fileName) {
    ModuleFile file;
    char text[4096];
    void* module = LoadModuleByName(fileName);
    if (module == nullptr) {
        ztdev::platform::DescribeLoadFailure(text, sizeof text);
        file.reason = text;
        return file;
    }
    if (ztdev::platform::ModulePath(module, text, sizeof text) > 0) file.path = text;
    ReleaseModule(module);
    return file;
}

}  // namespace ztdevinfo
