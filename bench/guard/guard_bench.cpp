// The guard before a module's first load (the search retraced and the found file's headers
// read) beside the load it precedes, and the stack that explaining a failed load takes.
//
// Rows: the guard and dlopen+dlclose of a module named by its path (each dlopen a first
// load, as the module is unloaded in between); the guard and dlopen for a bare name that is
// nowhere (every place of the default search walked). The explanation's stack is a counter of
// the last row, measured on a thread whose stack is painted beforehand.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/posix/module_search.h"

namespace {

const std::string kModule = std::string(ZTBENCH_MODULE_DIR) + "/ZT1Ad32.dll";
constexpr const char* kNowhere = "ZTbenchNowhere.dll";

void GuardByPath(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(ztdev::platform::SafeToLoad(kModule.c_str()));
}
BENCHMARK(GuardByPath);

void DlopenByPath(benchmark::State& state) {
    for (auto _ : state) {
        void* module = dlopen(kModule.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            state.SkipWithError("the bench module does not load");
            break;
        }
        dlclose(module);
    }
}
BENCHMARK(DlopenByPath);

void GuardNowhere(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(ztdev::platform::SafeToLoad(kNowhere));
}
BENCHMARK(GuardNowhere);

void DlopenNowhere(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(dlopen(kNowhere, RTLD_NOW | RTLD_LOCAL));
}
BENCHMARK(DlopenNowhere);

// The deepest the explanation of a failed load reaches into a painted stack.
constexpr std::size_t kStackBytes = 256 * 1024;
constexpr unsigned char kPaint = 0x5a;

void* ExplainOnce(void* record) {
    dlopen(kNowhere, RTLD_NOW | RTLD_LOCAL);
    ztdev::platform::ExplainLoadFailure(kNowhere,
                                        *static_cast<ztdev::platform::LoadExplanation*>(record));
    return nullptr;
}

std::size_t ExplanationStack() {
    auto* stack = static_cast<unsigned char*>(std::aligned_alloc(4096, kStackBytes));
    auto* record = static_cast<ztdev::platform::LoadExplanation*>(
        std::malloc(sizeof(ztdev::platform::LoadExplanation)));
    std::memset(stack, kPaint, kStackBytes);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, stack, kStackBytes);
    pthread_t thread;
    if (pthread_create(&thread, &attributes, ExplainOnce, record) == 0) {
        pthread_join(thread, nullptr);
    }
    pthread_attr_destroy(&attributes);
    std::size_t untouched = 0;
    while (untouched < kStackBytes && stack[untouched] == kPaint) ++untouched;
    std::free(record);
    std::free(stack);
    return kStackBytes - untouched;
}

void ExplainNowhere(benchmark::State& state) {
    auto* record = static_cast<ztdev::platform::LoadExplanation*>(
        std::malloc(sizeof(ztdev::platform::LoadExplanation)));
    for (auto _ : state) {
        dlopen(kNowhere, RTLD_NOW | RTLD_LOCAL);
        ztdev::platform::ExplainLoadFailure(kNowhere, *record);
        benchmark::DoNotOptimize(record->kind);
    }
    std::free(record);
    state.counters["stack_bytes"] = static_cast<double>(ExplanationStack());
}
BENCHMARK(ExplainNowhere);

}  // namespace

BENCHMARK_MAIN();
