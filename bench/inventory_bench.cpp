// Card counts and the card-index mapping, in each tier of the library's state, against their
// platform calls. Type 1 is asked for; index 4 is the second card of type 1.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "platform_baseline.h"
#include "support/bench_modules.h"
#include "support/library_states.h"
#include "support/timing.h"
#include "ztdev.h"

namespace {

using namespace ztbench;

constexpr std::int32_t kType = 1;
constexpr std::int32_t kCardIndex = 4;

// ---- ZTDevGetCardNumber ----

// From the snapshot or from an existing cell: no platform call; the floor is one read.
void CountStoredZtdev(benchmark::State& state, void (*enter)()) {
    enter();
    StatusCheck check(ZT_OK);
    std::int32_t count = 0;
    for (auto _ : state) {
        check(ZTDevGetCardNumber(kType, &count));
        benchmark::DoNotOptimize(count);
    }
    check.Report(state);
    Require(state, count == kDriverCounts[kType], "wrong count");
}

void CountStoredBaseline(benchmark::State& state) {
    const std::int32_t stored = kDriverCounts[kType];
    StatusCheck check(ZT_OK);
    std::int32_t count = 0;
    for (auto _ : state) {
        check(BaselineReadCount(&stored, &count));
        benchmark::DoNotOptimize(count);
    }
    check.Report(state);
}

void CountSnapshotZtdev(benchmark::State& state) { CountStoredZtdev(state, EnterSnapshot); }
void CountCellZtdev(benchmark::State& state) { CountStoredZtdev(state, EnterLazyWithAllCells); }

// Without a cell: allocate it, then a transient count query. Each call consumes the state, so
// every iteration first discards the cells (a snapshot and a setting change, untimed).
std::vector<const char*> HeldFor(bool held) {
    return held ? AllModules() : std::vector<const char*>{};
}

void CountFreshCall() {
    std::int32_t count = 0;
    ZTDevGetCardNumber(kType, &count);
}

void CountFreshZtdev(benchmark::State& state, bool held) {
    HeldModules hold(HeldFor(held));
    EnterLazyWithoutCells();
    if (!Require(state, held || NoneLoaded(AllModules()), "module already loaded")) return;
    StatusCheck check(ZT_OK);
    std::int32_t count = 0;
    TimeEach(state, EnterLazyWithoutCells, [&] { check(ZTDevGetCardNumber(kType, &count)); },
             [] {});
    check.Report(state);
    Require(state, count == kDriverCounts[kType], "wrong count");
}

void CountFreshBaseline(benchmark::State& state, bool held) {
    HeldModules hold(HeldFor(held));
    if (!Require(state, held || NoneLoaded(AllModules()), "module already loaded")) return;
    StatusCheck check(ZT_OK);
    std::int32_t* cell = nullptr;
    TimeEach(
        state, ReplayOf(EnterLazyWithoutCells, CountFreshCall),
        [&] {
            cell = static_cast<std::int32_t*>(std::malloc(sizeof(std::int32_t)));
            check(BaselineTransientCount(kDriverFiles[kType], kCountSymbols[kType], cell));
        },
        [&] { std::free(cell); });
    check.Report(state);
}

void CountFreshHeldZtdev(benchmark::State& state) { CountFreshZtdev(state, true); }
void CountFreshHeldBaseline(benchmark::State& state) { CountFreshBaseline(state, true); }
void CountFreshNotHeldZtdev(benchmark::State& state) { CountFreshZtdev(state, false); }
void CountFreshNotHeldBaseline(benchmark::State& state) { CountFreshBaseline(state, false); }

// ---- ZTDevGetTypeFromIndex ----

// With every count stored: one allocation, the walk, the free.
void TypeStoredZtdev(benchmark::State& state, void (*enter)()) {
    enter();
    StatusCheck check(ZT_OK);
    std::int32_t type = -1;
    std::int32_t index = -1;
    for (auto _ : state) {
        check(ZTDevGetTypeFromIndex(kCardIndex, &type, &index));
        benchmark::DoNotOptimize(type);
        benchmark::DoNotOptimize(index);
    }
    check.Report(state);
    Require(state, type == 1 && index == 2, "wrong card");
}

void TypeStoredBaseline(benchmark::State& state) {
    StatusCheck check(ZT_OK);
    std::int32_t type = -1;
    std::int32_t index = -1;
    for (auto _ : state) {
        check(BaselineTypeFromIndex(kDriverCounts, kCardIndex, &type, &index));
        benchmark::DoNotOptimize(type);
        benchmark::DoNotOptimize(index);
    }
    check.Report(state);
}

void TypeSnapshotZtdev(benchmark::State& state) { TypeStoredZtdev(state, EnterSnapshot); }
void TypeCellsZtdev(benchmark::State& state) { TypeStoredZtdev(state, EnterLazyWithAllCells); }

// Without cells: five cells allocated and five transient count queries, then as above.
void TypeFreshCall() {
    std::int32_t type = 0;
    std::int32_t index = 0;
    ZTDevGetTypeFromIndex(kCardIndex, &type, &index);
}

void TypeFreshZtdev(benchmark::State& state, bool held) {
    HeldModules hold(HeldFor(held));
    EnterLazyWithoutCells();
    if (!Require(state, held || NoneLoaded(AllModules()), "module already loaded")) return;
    StatusCheck check(ZT_OK);
    std::int32_t type = -1;
    std::int32_t index = -1;
    TimeEach(state, EnterLazyWithoutCells,
             [&] { check(ZTDevGetTypeFromIndex(kCardIndex, &type, &index)); }, [] {});
    check.Report(state);
}

void TypeFreshBaseline(benchmark::State& state, bool held) {
    HeldModules hold(HeldFor(held));
    if (!Require(state, held || NoneLoaded(AllModules()), "module already loaded")) return;
    StatusCheck check(ZT_OK);
    std::int32_t* cells[kTypes] = {};
    std::int32_t type = -1;
    std::int32_t index = -1;
    TimeEach(
        state, ReplayOf(EnterLazyWithoutCells, TypeFreshCall),
        [&] {
            std::int32_t counts[kTypes];
            for (int t = 0; t < kTypes; ++t) {
                cells[t] = static_cast<std::int32_t*>(std::malloc(sizeof(std::int32_t)));
                BaselineTransientCount(kDriverFiles[t], kCountSymbols[t], cells[t]);
                counts[t] = *cells[t];
            }
            check(BaselineTypeFromIndex(counts, kCardIndex, &type, &index));
        },
        [&] {
            for (std::int32_t* cell : cells) std::free(cell);
        });
    check.Report(state);
}

void TypeFreshHeldZtdev(benchmark::State& state) { TypeFreshZtdev(state, true); }
void TypeFreshHeldBaseline(benchmark::State& state) { TypeFreshBaseline(state, true); }
void TypeFreshNotHeldZtdev(benchmark::State& state) { TypeFreshZtdev(state, false); }
void TypeFreshNotHeldBaseline(benchmark::State& state) { TypeFreshBaseline(state, false); }

}  // namespace

ZTBENCH_PAIR("GetCardNumber/after-snapshot", CountSnapshotZtdev, CountStoredBaseline);
ZTBENCH_PAIR("GetCardNumber/before-snapshot-with-cell", CountCellZtdev, CountStoredBaseline);
ZTBENCH_PAIR_EACH("GetCardNumber/before-snapshot-no-cell/module-held", CountFreshHeldZtdev,
                  CountFreshHeldBaseline);
ZTBENCH_PAIR_EACH("GetCardNumber/before-snapshot-no-cell/module-not-held",
                  CountFreshNotHeldZtdev, CountFreshNotHeldBaseline);
ZTBENCH_PAIR("GetTypeFromIndex/after-snapshot", TypeSnapshotZtdev, TypeStoredBaseline);
ZTBENCH_PAIR("GetTypeFromIndex/before-snapshot-all-cells", TypeCellsZtdev, TypeStoredBaseline);
ZTBENCH_PAIR_EACH("GetTypeFromIndex/before-snapshot-no-cells/modules-held", TypeFreshHeldZtdev,
                  TypeFreshHeldBaseline);
ZTBENCH_PAIR_EACH("GetTypeFromIndex/before-snapshot-no-cells/modules-not-held",
                  TypeFreshNotHeldZtdev, TypeFreshNotHeldBaseline);
