// The probe of the library guard's agreement test: optionally loads a library first (as an
// application may have), then asks the guard about the module at the path given and prints
// its answer, then, when told, lets the real loader load the module whatever the guard said.
// One tab-separated record a line:
//   guard safe | guard refused FILE CAUSE   (written before the loader is called)
//   load ok | load error TEXT
//   explained FILE CAUSE   (--explain-only: the explanation asked without the guard's look,
//                           as a tool with its own copy of this code may ask it)
// guard_probe [--preload PATH] [--load | --explain-only] MODULE
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/module_search.h"

int main(int argc, char** argv) {
    bool load = false;
    bool explainOnly = false;
    int at = 1;
    for (; at < argc - 1; ++at) {
        if (std::strcmp(argv[at], "--load") == 0) {
            load = true;
        } else if (std::strcmp(argv[at], "--explain-only") == 0) {
            explainOnly = true;
        } else if (std::strcmp(argv[at], "--preload") == 0 && at + 2 < argc) {
            if (dlopen(argv[++at], RTLD_NOW | RTLD_GLOBAL) == nullptr) {
                std::printf("preload\terror\t%s\n", dlerror());
                return 98;
            }
        } else {
            return 99;
        }
    }
    if (at != argc - 1) return 99;
    const char* module = argv[at];
    if (explainOnly) {
        auto* explanation = static_cast<ztdev::platform::LoadExplanation*>(
            std::malloc(sizeof(ztdev::platform::LoadExplanation)));
        ztdev::platform::ExplainLoadFailure(module, *explanation);
        std::printf("explained\t%s\t%s\n", explanation->file, explanation->cause);
        std::free(explanation);
        return 0;
    }
    if (ztdev::platform::SafeToLoad(module)) {
        std::printf("guard\tsafe\n");
    } else {
        auto* explanation = static_cast<ztdev::platform::LoadExplanation*>(
            std::malloc(sizeof(ztdev::platform::LoadExplanation)));
        ztdev::platform::ExplainLoadFailure(module, *explanation);
        std::printf("guard\trefused\t%s\t%s\n", explanation->file, explanation->cause);
        std::free(explanation);
    }
    std::fflush(stdout);
    if (!load) return 0;
    if (dlopen(module, RTLD_NOW | RTLD_LOCAL) == nullptr) {
        std::printf("load\terror\t%s\n", dlerror());
    } else {
        std::printf("load\tok\n");
    }
    return 0;
}
