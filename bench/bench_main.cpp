// The benchmark program: refuses to run when the fixture modules are not on the module search
// path of the process, since every row would then measure a failure path.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "support/bench_modules.h"

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    {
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
