// Cost against the number of objects in the process: with ZTDEV_BENCH_OBJECTS=N (scripts/bench
// --objects runs N = 0, 10, 100 and 1000, one process each) the program loads N unrelated
// objects before anything else (bench_main.cpp), so that the kit's modules come after them in
// load order, and registers these pairs, each against the raw loader calls in the same process:
//
//   GetFuncAddr/library-loaded/...  ZTDevGetFuncAddr on a driver     dlsym on a held handle
//                                   that ZTDevOpenDriver loaded
//   GetFuncAddr/app-loaded/...      the same on a driver that the    the same
//                                   application had loaded first
//   OpenClose/unheld/...            ZTDevOpenDriver + ZTDevClose-    dlopen + dlclose of it,
//                                   Driver, nobody else holding it   mapped and unmapped each time
//   OpenClose/app-holds/...         the same, the application        dlopen + dlclose of it
//                                   holding the driver
//   FindNotLoaded/...               ZTDevGetFuncAddr of a driver     dlopen(RTLD_NOLOAD) of it
//                                   that is not loaded (-6)
//   WalkOwnWork/...                 the not-loaded find              dl_iterate_phdr with an
//                                                                    empty callback
//
// each in two regimes: "steady" (nothing loaded or unloaded between calls) and "after-change"
// (an unrelated object loaded and unloaded before each call, outside the measured time; each
// call is then timed alone, less an empty timed region measured just before it). The two sides
// of a pair run in random order in each repetition. The report divides the library's own work
// in WalkOwnWork/after-change by the number of objects.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/bench_modules.h"
#include "support/library_states.h"
#include "support/timing.h"
#include "ztdev.h"

namespace ztbench {

int LoadedObjectCount() {
    int count = 0;
    dl_iterate_phdr([](dl_phdr_info*, std::size_t, void* data) { return ++*static_cast<int*>(data), 0; },
                    &count);
    return count;
}

}  // namespace ztbench

namespace {

using namespace ztbench;

const char* const kFile = kDriverFiles[0];
const std::string kChurnPath = ZTBENCH_OBJECT_DIR "/ztbench-churn.so";

// An unrelated object loaded and unloaded: both of the loader's counts change.
void Churn() {
    if (void* object = dlopen(kChurnPath.c_str(), RTLD_NOW | RTLD_LOCAL)) dlclose(object);
}

// Calls between two changes are measured one at a time, a fixed number of them, since each
// change maps and unmaps a file and searches the loaded objects' names: fewer with more objects.
int ChangedCalls(int objects) { return 200000 / (objects + 100); }

template <class Call>
void Measure(benchmark::State& state, bool changed, Call call) {
    state.counters["objects"] = LoadedObjectCount();
    if (changed) {
        TimeEachLessEmpty(state, Churn, call);
    } else {
        for (auto _ : state) call();
    }
}

// The lookup on a driver that the library opened; with `appFirst` the application had loaded
// it before the open (and lets go of it before the measured calls, so that only the library
// holds it in both cases).
void FuncAddrZtdev(benchmark::State& state, bool changed, bool appFirst) {
    EnterSnapshot();
    bool opened = false;
    if (appFirst) {
        HeldModules held{kFile};
        opened = ZTDevOpenDriver(0) == ZT_OK;
    } else {
        if (!Require(state, !IsLoaded(kFile), "driver already loaded")) return;
        opened = ZTDevOpenDriver(0) == ZT_OK;
    }
    if (!Require(state, opened, "driver does not open")) return;
    StatusCheck check(ZT_OK);
    void* entry = nullptr;
    Measure(state, changed, [&] {
        check(ZTDevGetFuncAddr(0, kDriverFunction, &entry, 1, 1));
        benchmark::DoNotOptimize(entry);
    });
    ZTDevCloseDriver(0);
    check.Report(state);
}

void FuncAddrLibraryLoaded(benchmark::State& state, bool changed) {
    FuncAddrZtdev(state, changed, false);
}

void FuncAddrAppLoaded(benchmark::State& state, bool changed) {
    FuncAddrZtdev(state, changed, true);
}

void FuncAddrBaseline(benchmark::State& state, bool changed) {
    HeldModules held{kFile};
    void* handle = dlopen(kFile, RTLD_NOW | RTLD_LOCAL);
    if (!Require(state, handle != nullptr, "driver does not open")) return;
    void* entry = nullptr;
    Measure(state, changed, [&] {
        entry = dlsym(handle, kDriverFunctionComposed);
        benchmark::DoNotOptimize(entry);
    });
    dlclose(handle);
    if (entry == nullptr) state.SkipWithError("not found");
}

// Open and close, with the application holding the driver throughout or nobody else holding it
// (then each open maps the driver and each close unmaps it, on both sides).
void OpenCloseZtdev(benchmark::State& state, bool changed, bool appHolds) {
    EnterSnapshot();
    std::vector<const char*> files;
    if (appHolds) files.push_back(kFile);
    HeldModules held(files);
    if (!Require(state, appHolds || !IsLoaded(kFile), "driver already loaded")) return;
    StatusCheck check(ZT_OK);
    Measure(state, changed, [&] {
        check(ZTDevOpenDriver(0));
        check(ZTDevCloseDriver(0));
    });
    check.Report(state);
}

void OpenCloseBaseline(benchmark::State& state, bool changed, bool appHolds) {
    std::vector<const char*> files;
    if (appHolds) files.push_back(kFile);
    HeldModules held(files);
    if (!Require(state, appHolds || !IsLoaded(kFile), "driver already loaded")) return;
    bool ok = true;
    Measure(state, changed, [&] {
        void* handle = dlopen(kFile, RTLD_NOW | RTLD_LOCAL);
        ok = ok && handle != nullptr;
        if (handle != nullptr) dlclose(handle);
    });
    if (!ok) state.SkipWithError("driver does not open");
}

void OpenCloseUnheldZtdev(benchmark::State& state, bool changed) {
    OpenCloseZtdev(state, changed, false);
}
void OpenCloseUnheldBaseline(benchmark::State& state, bool changed) {
    OpenCloseBaseline(state, changed, false);
}
void OpenCloseAppHoldsZtdev(benchmark::State& state, bool changed) {
    OpenCloseZtdev(state, changed, true);
}
void OpenCloseAppHoldsBaseline(benchmark::State& state, bool changed) {
    OpenCloseBaseline(state, changed, true);
}

void NotLoadedZtdev(benchmark::State& state, bool changed) {
    if (!Require(state, !IsLoaded(kFile), "driver already loaded")) return;
    StatusCheck check(ZT_OPEN_DRIVER_FAILED);
    void* entry = nullptr;
    Measure(state, changed, [&] { check(ZTDevGetFuncAddr(0, kDriverFunction, &entry, 1, 1)); });
    check.Report(state);
}

void NotLoadedBaseline(benchmark::State& state, bool changed) {
    if (!Require(state, !IsLoaded(kFile), "driver already loaded")) return;
    bool found = false;
    Measure(state, changed, [&] {
        void* handle = dlopen(kFile, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        found = found || handle != nullptr;
        if (handle != nullptr) dlclose(handle);
    });
    if (found) state.SkipWithError("driver loaded");
}

void EmptyWalk(benchmark::State& state, bool changed) {
    Measure(state, changed, [] {
        dl_iterate_phdr([](dl_phdr_info*, std::size_t, void*) { return 0; }, nullptr);
    });
}

void Register(const std::string& pair, void (*ztdev)(benchmark::State&, bool),
              void (*baseline)(benchmark::State&, bool), int calls) {
    for (const bool changed : {false, true}) {
        const std::string name = "Objects/" + pair + (changed ? "/after-change" : "/steady");
        auto* z = benchmark::RegisterBenchmark((name + ":ztdev").c_str(), ztdev, changed);
        auto* b = benchmark::RegisterBenchmark((name + ":baseline").c_str(), baseline, changed);
        if (changed) {
            z->UseManualTime()->Iterations(calls);
            b->UseManualTime()->Iterations(calls);
        }
    }
}

// Registered only in a process that loaded the objects.
const bool kRegistered = [] {
    const char* objects = std::getenv("ZTDEV_BENCH_OBJECTS");
    if (objects == nullptr) return false;
    const int calls = ChangedCalls(std::atoi(objects));
    Register("GetFuncAddr/library-loaded", FuncAddrLibraryLoaded, FuncAddrBaseline, calls);
    Register("GetFuncAddr/app-loaded", FuncAddrAppLoaded, FuncAddrBaseline, calls);
    Register("OpenClose/unheld", OpenCloseUnheldZtdev, OpenCloseUnheldBaseline, calls);
    Register("OpenClose/app-holds", OpenCloseAppHoldsZtdev, OpenCloseAppHoldsBaseline, calls);
    Register("FindNotLoaded", NotLoadedZtdev, NotLoadedBaseline, calls);
    Register("WalkOwnWork", NotLoadedZtdev, EmptyWalk, calls);
    return true;
}();

}  // namespace
