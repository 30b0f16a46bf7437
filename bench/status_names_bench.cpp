// The status-name lookup: no platform call; the floor is the slot address.
#include <benchmark/benchmark.h>

#include "platform_baseline.h"
#include "support/timing.h"
#include "ztdev.h"

namespace {

const char kSlots[31][100] = {"ZT_OK"};

void ErrorStringZtdev(benchmark::State& state) {
    std::int32_t status = ZT_NO_CARD_FOUND;
    for (auto _ : state) {
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(ZTDevGetErrorString(status));
    }
}

void ErrorStringBaseline(benchmark::State& state) {
    std::int32_t status = ZT_NO_CARD_FOUND;
    for (auto _ : state) {
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(BaselineSlot(kSlots, status));
    }
}

}  // namespace

ZTBENCH_PAIR("GetErrorString", ErrorStringZtdev, ErrorStringBaseline);
