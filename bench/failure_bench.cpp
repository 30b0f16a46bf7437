// A failed load repeated, for the cost of the trace on that path: with ZTDEV_BENCH_FAILURES set
// (scripts/bench --failures) the program runs with a search path that holds a file named like
// the type-0 driver that is not a module, and no other driver, and registers these pairs:
//
//   Failures/not-a-module    ZTDevOpenDriver(0), -6             dlopen of the driver's name
//   Failures/not-installed   ZTDevOpenDriver(1), -6             dlopen of the driver's name
//
// The script runs the program twice, with ZTDEV_DEBUG unset and with ZTDEV_DEBUG=1 (the trace
// read once per process), and the report sets the two runs' ratios side by side.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "support/bench_modules.h"
#include "support/timing.h"
#include "ztdev.h"

namespace {

using namespace ztbench;

void FailureZtdev(benchmark::State& state, int type) {
    ZTDevOpenDriver(type);  // the first call also takes the snapshot, outside the loop
    StatusCheck check(ZT_OPEN_DRIVER_FAILED);
    for (auto _ : state) check(ZTDevOpenDriver(type));
    check.Report(state);
}

void FailureBaseline(benchmark::State& state, int type) {
    bool loaded = false;
    for (auto _ : state) {
        void* module = dlopen(kDriverFiles[type], RTLD_NOW | RTLD_LOCAL);
        loaded = loaded || module != nullptr;
        if (module != nullptr) dlclose(module);
    }
    if (loaded) state.SkipWithError("the driver loaded");
}

const bool kRegistered = [] {
    if (std::getenv("ZTDEV_BENCH_FAILURES") == nullptr) return false;
    for (const auto& [name, type] : {std::pair<const char*, int>{"not-a-module", 0},
                                     std::pair<const char*, int>{"not-installed", 1}}) {
        const std::string pair = std::string("Failures/") + name;
        benchmark::RegisterBenchmark((pair + ":ztdev").c_str(), FailureZtdev, type);
        benchmark::RegisterBenchmark((pair + ":baseline").c_str(), FailureBaseline, type);
    }
    return true;
}();

}  // namespace
