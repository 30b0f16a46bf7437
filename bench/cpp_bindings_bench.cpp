// The C++ interface (ztdev.hpp) against the C calls it makes, in the same state: each pair's
// "ztdev" side is the wrapper, its "baseline" side the plain C calls with their status checks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <exception>

#include "support/bench_modules.h"
#include "support/library_states.h"
#include "support/timing.h"
#include "ztdev.h"
#include "ztdev.hpp"

namespace {

using namespace ztbench;

constexpr ztdev::CardType kType = ztdev::CardType::ZT1A;

// Runs a wrapper loop; a thrown ztdev::Error marks the benchmark failed.
template <class Loop>
void Guarded(benchmark::State& state, Loop loop) {
    try {
        loop();
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

// ---- Driver: open and close, the driver module held by the application ----

void DriverOpenCloseCpp(benchmark::State& state) {
    EnterSnapshot();
    HeldModules held{kDriverFiles[0]};
    Guarded(state, [&] {
        for (auto _ : state) {
            ztdev::Driver driver(kType);
            benchmark::DoNotOptimize(driver);
        }
    });
}

void DriverOpenCloseC(benchmark::State& state) {
    EnterSnapshot();
    HeldModules held{kDriverFiles[0]};
    StatusCheck check(ZT_OK);
    for (auto _ : state) {
        check(ZTDevOpenDriver(0));
        ZTDevCloseDriver(0);
    }
    check.Report(state);
}

// ---- Driver::function<>: a function the open driver exports ----

void FunctionCpp(benchmark::State& state) {
    EnterSnapshot();
    Guarded(state, [&] {
        const ztdev::Driver driver(kType);
        for (auto _ : state) {
            auto* function = driver.function<std::int32_t()>(kDriverFunction,
                                                             ztdev::Decoration::TypeNameFirst);
            benchmark::DoNotOptimize(function);
        }
    });
}

void FunctionC(benchmark::State& state) {
    EnterSnapshot();
    ZTDevOpenDriver(0);
    StatusCheck check(ZT_OK);
    void* entry = nullptr;
    for (auto _ : state) {
        check(ZTDevGetFuncAddr(0, kDriverFunction, &entry, 1, 1));
        benchmark::DoNotOptimize(entry);
    }
    check.Report(state);
    ZTDevCloseDriver(0);
}

// ---- card_count: after the snapshot ----

void CardCountCpp(benchmark::State& state) {
    EnterSnapshot();
    Guarded(state, [&] {
        for (auto _ : state) benchmark::DoNotOptimize(ztdev::card_count(kType));
    });
}

void CardCountC(benchmark::State& state) {
    EnterSnapshot();
    StatusCheck check(ZT_OK);
    std::int32_t count = 0;
    for (auto _ : state) {
        check(ZTDevGetCardNumber(0, &count));
        benchmark::DoNotOptimize(count);
    }
    check.Report(state);
}

// ---- StaticMemLock: lock and unlock a fresh block, the memory service held ----

void LockGuardCpp(benchmark::State& state) {
    HeldModules held{kServiceFile};
    Guarded(state, [&] {
        for (auto _ : state) {
            const ztdev::StaticMemLock lock(1);
            benchmark::DoNotOptimize(lock.address());
        }
    });
}

void LockGuardC(benchmark::State& state) {
    HeldModules held{kServiceFile};
    StatusCheck check(ZT_OK);
    for (auto _ : state) {
        StaticMemLockBlock block{};
        block.request = 1;
        check(ZTDevStaticMemLock(&block));
        benchmark::DoNotOptimize(block.lockedAddress);
        ZTDevStaticMemUnlock(&block);
    }
    check.Report(state);
}

}  // namespace

ZTBENCH_PAIR("Cpp-Driver/open-close/module-held", DriverOpenCloseCpp, DriverOpenCloseC);
ZTBENCH_PAIR("Cpp-function/found", FunctionCpp, FunctionC);
ZTBENCH_PAIR("Cpp-card_count/after-snapshot", CardCountCpp, CardCountC);
ZTBENCH_PAIR("Cpp-StaticMemLock/lock-unlock/service-held", LockGuardCpp, LockGuardC);
