#include "bench_modules.h"

#include <dlfcn.h>

namespace ztbench {

const char* const kDriverFiles[kTypes] = {"ZT1Ad32.dll", "ZT2Ad32.dll", "ZT2Bd32.dll",
                                          "MQ505d32.dll", "MQ5Box.dll"};
const char* const kCountSymbols[kTypes] = {"ZT1AGetCardNumber", "ZT2AGetCardNumber",
                                           "ZT2BGetCardNumber", "MQ505GetCardNumber",
                                           "MQ5BoxGetCardNumber"};
// Must match the ZT_CARD_COUNT values in modules/CMakeLists.txt.
const int kDriverCounts[kTypes] = {2, 3, 0, 1, 0};

std::vector<const char*> AllModules() {
    std::vector<const char*> files(kDriverFiles, kDriverFiles + kTypes);
    files.push_back(kServiceFile);
    return files;
}

HeldModules::HeldModules(std::vector<const char*> files) {
    for (const char* file : files) {
        void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            ok_ = false;
        } else {
            handles_.push_back(handle);
        }
    }
}

HeldModules::~HeldModules() {
    for (void* handle : handles_) dlclose(handle);
}

bool IsLoaded(const char* file) {
    void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

bool NoneLoaded(const std::vector<const char*>& files) {
    for (const char* file : files) {
        if (IsLoaded(file)) return false;
    }
    return true;
}

}  // namespace ztbench
