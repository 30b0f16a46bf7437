// Cost growth: per-call cost and the process's resident memory after 10^3, 10^5 and 10^7
// calls of each operation that answers from the snapshot, and of transient service calls.
// All runs share one process: the resident set reported after a run is the process's total,
// and its growth is what that run added.
//
// A transient call of a service that nobody holds maps and unmaps the module (about 60 us), so
// its last run is bounded to 10^6 calls unless ZTDEV_BENCH_FULL_GROWTH is set (10^7 calls,
// about ten minutes).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "support/bench_modules.h"
#include "support/library_states.h"
#include "support/timing.h"
#include "ztdev.h"

namespace {

using namespace ztbench;

template <class Call>
void Grow(benchmark::State& state, Call call) {
    StatusCheck check(ZT_OK);
    const std::int64_t before = ResidentKiB();
    for (auto _ : state) check(call());
    const std::int64_t after = ResidentKiB();
    check.Report(state);
    state.counters["rss_kib"] = static_cast<double>(after);
    state.counters["rss_growth_kib"] = static_cast<double>(after - before);
    state.counters["service_left_loaded"] = IsLoaded(kServiceFile) ? 1 : 0;
}

void GrowCardNumber(benchmark::State& state) {
    EnterSnapshot();
    std::int32_t count = 0;
    Grow(state, [&] { return ZTDevGetCardNumber(1, &count); });
}

void GrowTypeFromIndex(benchmark::State& state) {
    EnterSnapshot();
    std::int32_t type = 0;
    std::int32_t index = 0;
    Grow(state, [&] { return ZTDevGetTypeFromIndex(4, &type, &index); });
}

void GrowStaticMem(benchmark::State& state) {
    EnterSnapshot();
    std::uint32_t words[2] = {};
    Grow(state, [&] { return ZTDevGetStaticMem(&words[0], &words[1]); });
}

unsigned char gBlock[64];

// Nobody else holds the service: every call loads and unloads it.
void GrowTransientNotHeld(benchmark::State& state) {
    if (!Require(state, !IsLoaded(kServiceFile), "service already loaded")) return;
    Grow(state, [] { return ZTDevAllocDynamicMem(gBlock); });
}

// The application holds the service: every call takes and drops one reference.
void GrowTransientHeld(benchmark::State& state) {
    {
        HeldModules hold{kServiceFile};
        Grow(state, [] { return ZTDevAllocDynamicMem(gBlock); });
    }
    state.counters["service_left_loaded"] = IsLoaded(kServiceFile) ? 1 : 0;
}

int UnheldTransientLastCount() {
    return std::getenv("ZTDEV_BENCH_FULL_GROWTH") != nullptr ? 10000000 : 1000000;
}

}  // namespace

// One run each, whatever repetitions the command line asks for.
#define ZTBENCH_GROWTH(name, function, lastCount)                                          \
    BENCHMARK(function)->Name("growth/" name)->Iterations(1000)->Repetitions(1);           \
    BENCHMARK(function)->Name("growth/" name)->Iterations(100000)->Repetitions(1);         \
    BENCHMARK(function)->Name("growth/" name)->Iterations(lastCount)->Repetitions(1)

ZTBENCH_GROWTH("GetCardNumber/after-snapshot", GrowCardNumber, 10000000);
ZTBENCH_GROWTH("GetTypeFromIndex/after-snapshot", GrowTypeFromIndex, 10000000);
ZTBENCH_GROWTH("GetStaticMem/after-snapshot", GrowStaticMem, 10000000);
ZTBENCH_GROWTH("AllocDynamicMem/service-held", GrowTransientHeld, 10000000);
ZTBENCH_GROWTH("AllocDynamicMem/service-not-held", GrowTransientNotHeld,
               UnheldTransientLastCount());
