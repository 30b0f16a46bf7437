// Opening, closing and finding functions of driver modules, each against its platform calls.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform_baseline.h"
#include "support/bench_modules.h"
#include "support/library_states.h"
#include "support/timing.h"
#include "ztdev.h"

namespace {

using namespace ztbench;

const char* const kFile = kDriverFiles[0];

// ---- ZTDevOpenDriver after the snapshot: load ----

void OpenHeldZtdev(benchmark::State& state) {
    EnterSnapshot();
    HeldModules held{kFile};
    StatusCheck check(ZT_OK);
    TimeWithUndo(state, [&] { check(ZTDevOpenDriver(0)); }, [] { ZTDevCloseDriver(0); });
    check.Report(state);
}

void OpenHeldBaseline(benchmark::State& state) {
    HeldModules held{kFile};
    StatusCheck check(ZT_OK);
    TimeWithUndo(state, [&] { check(BaselineOpen(kFile)); }, [] { BaselineClose(kFile); });
    check.Report(state);
}

void OpenNotHeldZtdev(benchmark::State& state) {
    EnterSnapshot();
    if (!Require(state, !IsLoaded(kFile), "driver already loaded")) return;
    StatusCheck check(ZT_OK);
    TimeEach(state, [] {}, [&] { check(ZTDevOpenDriver(0)); }, [] { ZTDevCloseDriver(0); });
    check.Report(state);
}

void OpenNotHeldBaseline(benchmark::State& state) {
    if (!Require(state, !IsLoaded(kFile), "driver already loaded")) return;
    StatusCheck check(ZT_OK);
    TimeEach(state, [] {}, [&] { check(BaselineOpen(kFile)); }, [] { BaselineClose(kFile); });
    check.Report(state);
}

// ---- ZTDevOpenDriver before the snapshot: snapshot, then load ----

// The snapshot without cells: five transient count queries and one transient description
// query; then the load.
void SnapshotBaseline(StatusCheck& check) {
    std::int32_t counts[kTypes];
    for (int type = 0; type < kTypes; ++type) {
        BaselineTransientCount(kDriverFiles[type], kCountSymbols[type], &counts[type]);
    }
    std::uint32_t words[2];
    BaselineTransientWords(kServiceFile, "RvxGetStaticMem", &words[0], &words[1]);
    benchmark::DoNotOptimize(counts);
    benchmark::DoNotOptimize(words);
    check(BaselineOpen(kFile));
}

// The library side's call and its undo, replayed before each baseline call.
void OpenAndClose() {
    ZTDevOpenDriver(0);
    ZTDevCloseDriver(0);
}

void OpenLazyZtdev(benchmark::State& state, bool modulesHeld) {
    HeldModules held(modulesHeld ? AllModules() : std::vector<const char*>{});
    EnterLazyWithoutCells();
    if (!Require(state, modulesHeld || NoneLoaded(AllModules()), "module already loaded")) return;
    StatusCheck check(ZT_OK);
    TimeEach(state, EnterLazyWithoutCells, [&] { check(ZTDevOpenDriver(0)); },
             [] { ZTDevCloseDriver(0); });
    check.Report(state);
}

void OpenLazyBaseline(benchmark::State& state, bool modulesHeld) {
    HeldModules held(modulesHeld ? AllModules() : std::vector<const char*>{});
    if (!Require(state, modulesHeld || NoneLoaded(AllModules()), "module already loaded")) return;
    StatusCheck check(ZT_OK);
    TimeEach(state, ReplayOf(EnterLazyWithoutCells, OpenAndClose),
             [&] { SnapshotBaseline(check); }, [] { BaselineClose(kFile); });
    check.Report(state);
}

void OpenLazyHeldZtdev(benchmark::State& state) { OpenLazyZtdev(state, true); }
void OpenLazyHeldBaseline(benchmark::State& state) { OpenLazyBaseline(state, true); }
void OpenLazyNotHeldZtdev(benchmark::State& state) { OpenLazyZtdev(state, false); }
void OpenLazyNotHeldBaseline(benchmark::State& state) { OpenLazyBaseline(state, false); }

// With every cell present the snapshot queries nothing: it copies and frees six cells.
void OpenLazyCellsZtdev(benchmark::State& state) {
    HeldModules held(AllModules());
    StatusCheck check(ZT_OK);
    TimeEach(state, EnterLazyWithAllCells, [&] { check(ZTDevOpenDriver(0)); },
             [] { ZTDevCloseDriver(0); });
    check.Report(state);
}

void OpenLazyCellsBaseline(benchmark::State& state) {
    HeldModules held(AllModules());
    StatusCheck check(ZT_OK);
    void* cells[kTypes + 1];
    std::int32_t counts[kTypes + 1];
    TimeEach(
        state,
        [&] {
            ReplayOf(EnterLazyWithAllCells, OpenAndClose)();
            for (void*& cell : cells) cell = std::malloc(sizeof(std::int32_t) * 3);
            for (void*& cell : cells) *static_cast<std::int32_t*>(cell) = 1;
        },
        [&] {
            for (int i = 0; i <= kTypes; ++i) {
                counts[i] = *static_cast<std::int32_t*>(cells[i]);
                std::free(cells[i]);
            }
            benchmark::DoNotOptimize(counts);
            check(BaselineOpen(kFile));
        },
        [] { BaselineClose(kFile); });
    check.Report(state);
}

// ---- ZTDevCloseDriver: find, release ----

void CloseHeldZtdev(benchmark::State& state) {
    HeldModules held{kFile};
    StatusCheck check(ZT_OK);
    TimeAfterPrepare(state, [] { ZTDevOpenDriver(0); }, [&] { check(ZTDevCloseDriver(0)); });
    check.Report(state);
}

void CloseHeldBaseline(benchmark::State& state) {
    HeldModules held{kFile};
    StatusCheck check(ZT_OK);
    TimeAfterPrepare(state, [] { BaselineOpen(kFile); }, [&] { check(BaselineClose(kFile)); });
    check.Report(state);
}

void CloseLastZtdev(benchmark::State& state) {
    EnterSnapshot();
    if (!Require(state, !IsLoaded(kFile), "driver already loaded")) return;
    StatusCheck check(ZT_OK);
    TimeEach(state, [] { ZTDevOpenDriver(0); }, [&] { check(ZTDevCloseDriver(0)); }, [] {});
    check.Report(state);
}

void CloseLastBaseline(benchmark::State& state) {
    if (!Require(state, !IsLoaded(kFile), "driver already loaded")) return;
    StatusCheck check(ZT_OK);
    TimeEach(state, [] { BaselineOpen(kFile); }, [&] { check(BaselineClose(kFile)); }, [] {});
    check.Report(state);
}

void CloseNotLoadedZtdev(benchmark::State& state) {
    if (!Require(state, !IsLoaded(kFile), "driver already loaded")) return;
    StatusCheck check(ZT_OK);
    for (auto _ : state) check(ZTDevCloseDriver(0));
    check.Report(state);
}

void CloseNotLoadedBaseline(benchmark::State& state) {
    if (!Require(state, !IsLoaded(kFile), "driver already loaded")) return;
    StatusCheck check(ZT_OK);
    for (auto _ : state) check(BaselineClose(kFile));
    check.Report(state);
}

// ---- ZTDevGetFuncAddr: find, lookup ----

// The held modules: none, the driver by its bare name (as the search path finds it), or the
// driver by its full path.
enum class Held { kNone, kByName, kByPath };

const std::string kFilePath = std::string(ZTBENCH_MODULE_DIR "/") + kFile;

std::vector<const char*> HeldFiles(Held held) {
    switch (held) {
        case Held::kByName:
            return {kFile};
        case Held::kByPath:
            return {kFilePath.c_str()};
        case Held::kNone:
            break;
    }
    return {};
}

// Each iteration runs `call`, which looks the function up with the driver held as `held` says.
template <class Call>
void FuncAddrLoop(benchmark::State& state, Held held, std::int32_t expected, Call call) {
    HeldModules hold(HeldFiles(held));
    if (!Require(state, hold.ok() && (held != Held::kNone) == IsLoaded(kFile),
                 "driver in the wrong state")) {
        return;
    }
    StatusCheck check(expected);
    void* entry = nullptr;
    for (auto _ : state) {
        check(call(&entry));
        benchmark::DoNotOptimize(entry);
    }
    check.Report(state);
}

// `name` is what the application passes; `composed` is the name the library must look up.
void FuncAddrZtdev(benchmark::State& state, Held held, const char* name, std::int32_t expected) {
    FuncAddrLoop(state, held, expected,
                 [name](void** entry) { return ZTDevGetFuncAddr(0, name, entry, 1, 1); });
}

void FuncAddrBaseline(benchmark::State& state, Held held, const char* composed,
                      std::int32_t expected) {
    FuncAddrLoop(state, held, expected,
                 [composed](void** entry) { return BaselineFindEntry(kFile, composed, entry); });
}

// The same against the loader's own find by name, which the walk of the loaded objects
// replaced.
void FuncAddrSearching(benchmark::State& state, Held held, const char* composed,
                       std::int32_t expected) {
    FuncAddrLoop(state, held, expected, [composed](void** entry) {
        return BaselineSearchingFindEntry(kFile, composed, entry);
    });
}

void FuncAddrFoundZtdev(benchmark::State& s) {
    FuncAddrZtdev(s, Held::kByName, kDriverFunction, ZT_OK);
}
void FuncAddrFoundBaseline(benchmark::State& s) {
    FuncAddrBaseline(s, Held::kByName, kDriverFunctionComposed, ZT_OK);
}
void FuncAddrMissingZtdev(benchmark::State& s) {
    FuncAddrZtdev(s, Held::kByName, kMissingFunction, ZT_NOT_SUPPORT_INTERFACE);
}
void FuncAddrMissingBaseline(benchmark::State& s) {
    FuncAddrBaseline(s, Held::kByName, kMissingFunctionComposed, ZT_NOT_SUPPORT_INTERFACE);
}
void FuncAddrNotLoadedZtdev(benchmark::State& s) {
    FuncAddrZtdev(s, Held::kNone, kDriverFunction, ZT_OPEN_DRIVER_FAILED);
}
void FuncAddrNotLoadedBaseline(benchmark::State& s) {
    FuncAddrBaseline(s, Held::kNone, kDriverFunctionComposed, ZT_OPEN_DRIVER_FAILED);
}

// ---- A find by name: the library's find against the loader's find by name ----

void FindNotLoadedSearching(benchmark::State& s) {
    FuncAddrSearching(s, Held::kNone, kDriverFunctionComposed, ZT_OPEN_DRIVER_FAILED);
}
void FindByPathZtdev(benchmark::State& s) {
    FuncAddrZtdev(s, Held::kByPath, kDriverFunction, ZT_OK);
}
void FindByPathSearching(benchmark::State& s) {
    FuncAddrSearching(s, Held::kByPath, kDriverFunctionComposed, ZT_OK);
}

}  // namespace

ZTBENCH_PAIR("OpenDriver/after-snapshot/module-held", OpenHeldZtdev, OpenHeldBaseline);
ZTBENCH_PAIR_EACH("OpenDriver/after-snapshot/module-not-held", OpenNotHeldZtdev,
                  OpenNotHeldBaseline);
ZTBENCH_PAIR_EACH("OpenDriver/before-snapshot-no-cells/modules-held", OpenLazyHeldZtdev,
                  OpenLazyHeldBaseline);
ZTBENCH_PAIR_EACH("OpenDriver/before-snapshot-no-cells/modules-not-held", OpenLazyNotHeldZtdev,
                  OpenLazyNotHeldBaseline);
ZTBENCH_PAIR_EACH("OpenDriver/before-snapshot-all-cells/module-held", OpenLazyCellsZtdev,
                  OpenLazyCellsBaseline);
ZTBENCH_PAIR("CloseDriver/reference-left", CloseHeldZtdev, CloseHeldBaseline);
ZTBENCH_PAIR_EACH("CloseDriver/last-reference", CloseLastZtdev, CloseLastBaseline);
ZTBENCH_PAIR("CloseDriver/not-loaded", CloseNotLoadedZtdev, CloseNotLoadedBaseline);
ZTBENCH_PAIR("GetFuncAddr/loaded/found", FuncAddrFoundZtdev, FuncAddrFoundBaseline);
ZTBENCH_PAIR("GetFuncAddr/loaded/not-exported", FuncAddrMissingZtdev, FuncAddrMissingBaseline);
ZTBENCH_PAIR("GetFuncAddr/not-loaded", FuncAddrNotLoadedZtdev, FuncAddrNotLoadedBaseline);
// ZTDevGetFuncAddr against the same find and lookup made with the loader's find by name
// (RTLD_NOLOAD): with the driver not loaded (the find alone, -6) and loaded by full path. The
// bench modules' SONAME is their file name, so the loader's find matches them as well.
ZTBENCH_PAIR("Find/not-loaded", FuncAddrNotLoadedZtdev, FindNotLoadedSearching);
ZTBENCH_PAIR("Find/loaded-by-full-path", FindByPathZtdev, FindByPathSearching);
