// The benchmark program: loads the unrelated objects that ZTDEV_BENCH_OBJECTS asks for, then
// refuses to run when the fixture modules are not on the module search path of the process,
// since every row would then measure a failure path.
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/bench_modules.h"

namespace {

// With ZTDEV_BENCH_OBJECTS=N, N of the build's unrelated objects are loaded first, so that the
// kit's modules come after them (objects_bench.cpp). They stay loaded until the process ends.
bool LoadUnrelatedObjects() {
    const char* setting = std::getenv("ZTDEV_BENCH_OBJECTS");
    if (setting == nullptr) return true;
    const int count = std::atoi(setting);
    if (count < 0 || count > ZTBENCH_OBJECT_COUNT) {
        std::fprintf(stderr, "ZTDEV_BENCH_OBJECTS: 0 to %d\n", ZTBENCH_OBJECT_COUNT);
        return false;
    }
    for (int i = 0; i < count; ++i) {
        const std::string path =
            ZTBENCH_OBJECT_DIR "/ztbench-object-" + std::to_string(i) + ".so";
        if (dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr) {
            std::fprintf(stderr, "%s\n", dlerror());
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!LoadUnrelatedObjects()) return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The failures benchmark runs without the fixture modules (failure_bench.cpp).
    if (std::getenv("ZTDEV_BENCH_FAILURES") == nullptr) {
        ztbench::HeldModules probe(ztbench::AllModules());
        if (!probe.ok()) {
            std::fprintf(stderr,
                         "The fixture modules (ZT1Ad32.dll ... Rvxmemsv.dll) are not on the module "
                         "search path.\nRun ./scripts/bench, or set LD_LIBRARY_PATH to the "
                         "build's bench/modules folder.\n");
            return 1;
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
