// Dynamic and static memory, each against its platform calls, with the memory service held by
// the application or not.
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

std::vector<const char*> ServiceIf(bool held) {
    return held ? std::vector<const char*>{kServiceFile} : std::vector<const char*>{};
}

// Runs `call` (which answers a status) in a plain loop with the service held or not; a
// service that nobody holds must not be left loaded by the calls.
template <class Call>
void ServiceLoop(benchmark::State& state, bool held, std::int32_t expected, Call call) {
    HeldModules hold(ServiceIf(held));
    if (!Require(state, held == IsLoaded(kServiceFile), "service in the wrong state")) return;
    StatusCheck check(expected);
    for (auto _ : state) check(call());
    check.Report(state);
    Require(state, held == IsLoaded(kServiceFile), "service left loaded");
}

// ---- ZTDevAllocDynamicMem, ZTDevFreeDynamicMem: transient use ----

unsigned char gBlock[64];

void AllocZtdev(benchmark::State& s, bool held) {
    ServiceLoop(s, held, ZT_OK, [] { return ZTDevAllocDynamicMem(gBlock); });
}
void AllocBaseline(benchmark::State& s, bool held) {
    ServiceLoop(s, held, ZT_OK,
                [] { return BaselineTransientPointer(kServiceFile, "RvxDynamicMemAlloc", gBlock); });
}
void FreeZtdev(benchmark::State& s, bool held) {
    ServiceLoop(s, held, ZT_OK, [] { return ZTDevFreeDynamicMem(gBlock); });
}
void FreeBaseline(benchmark::State& s, bool held) {
    ServiceLoop(s, held, ZT_OK,
                [] { return BaselineTransientPointer(kServiceFile, "RvxDynamicMemFree", gBlock); });
}

// ---- ZTDevSetStaticMem: transient use (it leaves the library lazy and without a
// description cell, so every call after the first meets the same state) ----

void SetZtdev(benchmark::State& s, bool held) {
    ServiceLoop(s, held, ZT_OK, [] { return ZTDevSetStaticMem(1); });
}
void SetBaseline(benchmark::State& s, bool held) {
    ServiceLoop(s, held, ZT_OK,
                [] { return BaselineTransientSetting(kServiceFile, "RvxSetStaticMem", 1); });
}

// ---- ZTDevGetStaticMem ----

// From the snapshot or from an existing cell: no platform call; the floor is two words read.
void DescribedZtdev(benchmark::State& state, void (*enter)()) {
    enter();
    StatusCheck check(ZT_OK);
    std::uint32_t words[2] = {};
    for (auto _ : state) {
        check(ZTDevGetStaticMem(&words[0], &words[1]));
        benchmark::DoNotOptimize(words);
    }
    check.Report(state);
}

void DescribedBaseline(benchmark::State& state) {
    const std::uint32_t stored[3] = {4096, 1, 1};
    StatusCheck check(ZT_OK);
    std::uint32_t words[2] = {};
    for (auto _ : state) {
        check(BaselineReadWords(stored, &words[0], &words[1]));
        benchmark::DoNotOptimize(words);
    }
    check.Report(state);
}

void DescribedSnapshotZtdev(benchmark::State& s) { DescribedZtdev(s, EnterSnapshot); }
void DescribedCellZtdev(benchmark::State& s) { DescribedZtdev(s, EnterLazyWithAllCells); }

// Without a cell: allocate it, then a transient description query. A successful setting
// change (untimed) discards the cell before every call.
void DiscardDescription() { ZTDevSetStaticMem(1); }

void DescribeCall() {
    std::uint32_t words[2] = {};
    ZTDevGetStaticMem(&words[0], &words[1]);
}

void DescribeFreshZtdev(benchmark::State& state, bool held) {
    HeldModules hold(ServiceIf(held));
    EnterLazyWithoutCells();
    if (!Require(state, held == IsLoaded(kServiceFile), "service in the wrong state")) return;
    StatusCheck check(ZT_OK);
    std::uint32_t words[2] = {};
    TimeEach(state, DiscardDescription, [&] { check(ZTDevGetStaticMem(&words[0], &words[1])); },
             [] {});
    check.Report(state);
}

void DescribeFreshBaseline(benchmark::State& state, bool held) {
    HeldModules hold(ServiceIf(held));
    if (!Require(state, held == IsLoaded(kServiceFile), "service in the wrong state")) return;
    StatusCheck check(ZT_OK);
    std::uint32_t* cell = nullptr;
    std::uint32_t words[2] = {};
    TimeEach(
        state, ReplayOf(DiscardDescription, DescribeCall),
        [&] {
            cell = static_cast<std::uint32_t*>(std::malloc(3 * sizeof(std::uint32_t)));
            const std::int32_t status =
                BaselineTransientWords(kServiceFile, "RvxGetStaticMem", &cell[0], &cell[1]);
            cell[2] = status == ZT_OK ? 1 : 0;
            check(BaselineReadWords(cell, &words[0], &words[1]));
        },
        [&] { std::free(cell); });
    check.Report(state);
}

// ---- ZTDevStaticMemLock, ZTDevStaticMemUnlock, ZTDevFillStaticMem: use if loaded ----

StaticMemLockBlock LockRequest() {
    StaticMemLockBlock block{};
    block.request = 1;
    return block;
}

void EmptyLockZtdev(benchmark::State& state) {
    StatusCheck check(ZT_OK);
    StaticMemLockBlock block{};
    for (auto _ : state) {
        check(ZTDevStaticMemLock(&block));
        benchmark::DoNotOptimize(block);
    }
    check.Report(state);
}

void EmptyLockBaseline(benchmark::State& state) {
    StatusCheck check(ZT_OK);
    StaticMemLockBlock block{};
    for (auto _ : state) {
        check(BaselineEmptyLock(&block));
        benchmark::DoNotOptimize(block);
    }
    check.Report(state);
}

StaticMemLockBlock gLockBlock = LockRequest();

std::int32_t LoadedOr(bool held, std::int32_t status) {
    return held ? status : ZT_OPEN_DRIVER_FAILED;
}

void LockZtdev(benchmark::State& s, bool held) {
    ServiceLoop(s, held, LoadedOr(held, ZT_OK), [] { return ZTDevStaticMemLock(&gLockBlock); });
}
void LockBaseline(benchmark::State& s, bool held) {
    ServiceLoop(s, held, LoadedOr(held, ZT_OK), [] {
        return BaselineIfLoadedLock(kServiceFile, "RvxStaticMemLock", &gLockBlock);
    });
}
void UnlockZtdev(benchmark::State& s, bool held) {
    ServiceLoop(s, held, LoadedOr(held, ZT_OK), [] { return ZTDevStaticMemUnlock(&gLockBlock); });
}
void UnlockBaseline(benchmark::State& s, bool held) {
    ServiceLoop(s, held, LoadedOr(held, ZT_OK), [] {
        return BaselineIfLoadedBlock(kServiceFile, "RvxStaticMemUnlock", &gLockBlock);
    });
}
void FillZtdev(benchmark::State& s, bool held) {
    ServiceLoop(s, held, LoadedOr(held, ZT_OK), [] { return ZTDevFillStaticMem(0, 64, 0xA5); });
}
void FillBaseline(benchmark::State& s, bool held) {
    ServiceLoop(s, held, LoadedOr(held, ZT_OK), [] {
        return BaselineIfLoadedFill(kServiceFile, "RvxFillStaticMem", 0, 64, 0xA5);
    });
}

}  // namespace

// Both service states of one operation.
#define ZTBENCH_SERVICE_PAIRS(pair, ztdevFunction, baselineFunction, heldState, notHeldState) \
    BENCHMARK_CAPTURE(ztdevFunction, held, true)->Name(pair "/" heldState ":ztdev");        \
    BENCHMARK_CAPTURE(baselineFunction, held, true)->Name(pair "/" heldState ":baseline");  \
    BENCHMARK_CAPTURE(ztdevFunction, free, false)->Name(pair "/" notHeldState ":ztdev");    \
    BENCHMARK_CAPTURE(baselineFunction, free, false)->Name(pair "/" notHeldState ":baseline")

#define ZTBENCH_SERVICE_PAIRS_EACH(pair, ztdevFunction, baselineFunction)                     \
    BENCHMARK_CAPTURE(ztdevFunction, held, true)->Name(pair "/service-held:ztdev") ZTBENCH_EACH; \
    BENCHMARK_CAPTURE(baselineFunction, held, true)                                          \
        ->Name(pair "/service-held:baseline") ZTBENCH_EACH;                                  \
    BENCHMARK_CAPTURE(ztdevFunction, free, false)                                            \
        ->Name(pair "/service-not-held:ztdev") ZTBENCH_EACH;                                 \
    BENCHMARK_CAPTURE(baselineFunction, free, false)                                         \
        ->Name(pair "/service-not-held:baseline") ZTBENCH_EACH

ZTBENCH_SERVICE_PAIRS("AllocDynamicMem", AllocZtdev, AllocBaseline, "service-held",
                      "service-not-held");
ZTBENCH_SERVICE_PAIRS("FreeDynamicMem", FreeZtdev, FreeBaseline, "service-held",
                      "service-not-held");
ZTBENCH_SERVICE_PAIRS("SetStaticMem", SetZtdev, SetBaseline, "service-held", "service-not-held");
ZTBENCH_PAIR("GetStaticMem/after-snapshot", DescribedSnapshotZtdev, DescribedBaseline);
ZTBENCH_PAIR("GetStaticMem/before-snapshot-with-cell", DescribedCellZtdev, DescribedBaseline);
ZTBENCH_SERVICE_PAIRS_EACH("GetStaticMem/before-snapshot-no-cell", DescribeFreshZtdev,
                           DescribeFreshBaseline);
ZTBENCH_PAIR("StaticMemLock/empty-request", EmptyLockZtdev, EmptyLockBaseline);
ZTBENCH_SERVICE_PAIRS("StaticMemLock", LockZtdev, LockBaseline, "service-loaded",
                      "service-not-loaded");
ZTBENCH_SERVICE_PAIRS("StaticMemUnlock", UnlockZtdev, UnlockBaseline, "service-loaded",
                      "service-not-loaded");
ZTBENCH_SERVICE_PAIRS("FillStaticMem", FillZtdev, FillBaseline, "service-loaded",
                      "service-not-loaded");
