// ztdev_stress: several threads call all thirteen exported functions over the simulated card
// kit, serialised by one application lock as the library requires, while ZTDevGetErrorString is
// called outside it, the kit's faults are switched on and off, the trace writes every call to a
// file, and another thread loads and unloads an unrelated module. After every call the statuses
// and outputs are what the calls so far imply, and so is every kit module's residency; at the
// end nothing is left loaded. Built with ThreadSanitizer (the tsan preset) it shows the library
// free of data races under that discipline.
//
//   ztdev_stress --unrelated MODULE [--seconds S] [--threads N] [--seed N]
//
// Needs the kit on the module search path (LD_LIBRARY_PATH on Linux, ZTDEV_FIXTURE_DIR naming
// the DLL directory on Windows), ZTDEV_DEBUG=3 and ZTDEV_DEBUG_FILE=<file with %p> set at start.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "kit_expectations.h"
#include "module_probe.h"
#include "trace_file.h"
#include "ztdev.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace ztdev::stress {
namespace {

using integration::IsLoaded;
using integration::TracePath;

// ---- options and failure reports ----

struct Options {
    double seconds = 2.0;
    int threads = 4;
    unsigned seed = 1;
    std::string unrelated;
};

std::atomic<bool> gStop{false};
std::atomic<int> gFailures{0};
std::mutex gReportLock;

void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Fail(const char* format, ...) {
    gStop = true;
    if (++gFailures > 20) return;
    std::lock_guard<std::mutex> hold(gReportLock);
    std::va_list args;
    va_start(args, format);
    std::fputs("ztdev_stress: FAILED: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

void Expect(const char* call, std::int32_t status, std::int32_t expected) {
    if (status != expected) Fail("%s returned %d, expected %d", call, status, expected);
}

// ---- the application's side ----

// The application lock: every exported call but ZTDevGetErrorString is made while holding it.
std::mutex gApplicationLock;
// Held shared by the ZTDevGetErrorString calls, exclusively while the trace file is read: only
// so that the check sees whole lines; the calls still run beside the library's other calls.
std::shared_mutex gNameCalls;

KitExpectations gKit;  // under gApplicationLock

enum Operation {
    kOpenDriver, kCloseDriver, kGetFuncAddr, kGetCardNumber, kGetTypeFromIndex,
    kAllocDynamicMem, kFreeDynamicMem, kGetStaticMem, kSetStaticMem, kStaticMemLock,
    kStaticMemUnlock, kFillStaticMem, kSwitchFaults, kOperations
};
std::atomic<long> gDone[kOperations];

std::int32_t ServiceLoadedOr(std::int32_t status) {
    return gKit.AnyDriverOpen() ? status : ZT_OPEN_DRIVER_FAILED;
}

void CheckResidency(const char* after) {
    for (int t = 0; t < kCardTypes; ++t) {
        if (IsLoaded(kDriverFiles[t]) != (gKit.opened[t] > 0)) {
            Fail("after %s: %s is %s while the application holds it %d times", after,
                 kDriverFiles[t], IsLoaded(kDriverFiles[t]) ? "loaded" : "not loaded",
                 gKit.opened[t]);
        }
    }
    // A loaded kit driver holds the memory service; nothing else keeps it.
    if (IsLoaded(kServiceFile) != gKit.AnyDriverOpen()) {
        Fail("after %s: the memory service is %s", after,
             gKit.AnyDriverOpen() ? "not loaded" : "still loaded");
    }
}

void OpenDriver(std::int32_t type) {
    Expect("ZTDevOpenDriver", ZTDevOpenDriver(type), ZT_OK);
    ++gKit.opened[type];
}

void CloseDriver(std::int32_t type) {
    Expect("ZTDevCloseDriver", ZTDevCloseDriver(type), ZT_OK);
    --gKit.opened[type];
}

void GetFuncAddr(std::int32_t type) {
    void* entry = nullptr;
    const std::int32_t status = ZTDevGetFuncAddr(type, "GetDriverVersion", &entry, 1, 1);
    if (gKit.opened[type] == 0) return Expect("ZTDevGetFuncAddr, driver closed", status,
                                              ZT_OPEN_DRIVER_FAILED);
    Expect("ZTDevGetFuncAddr", status, ZT_OK);
    if (status != ZT_OK) return;
    std::int32_t (*version)(std::uint32_t*) = nullptr;
    std::memcpy(&version, &entry, sizeof version);
    std::uint32_t value = 0;
    const bool faulted = gKit.Faulted(std::string(kTypeNames[type]) + "GetDriverVersion");
    Expect("the driver's GetDriverVersion", version(&value),
           faulted ? ZT_HW_INIT_ERROR : ZT_OK);
}

void GetCardNumber(std::int32_t type) {
    std::int32_t count = -1;
    Expect("ZTDevGetCardNumber", ZTDevGetCardNumber(type, &count), ZT_OK);
    if (count != gKit.cards[type]) Fail("type %d counts %d, expected %d", type, count,
                                        gKit.cards[type]);
}

void GetTypeFromIndex(std::int32_t index) {
    std::int32_t type = -1;
    std::int32_t position = -1;
    std::int32_t expectedType = -1;
    std::int32_t expectedPosition = -1;
    const bool found = gKit.Locate(index, &expectedType, &expectedPosition);
    Expect("ZTDevGetTypeFromIndex", ZTDevGetTypeFromIndex(index, &type, &position),
           found ? ZT_OK : ZT_NO_CARD_FOUND);
    if (type != expectedType || position != expectedPosition) {
        Fail("card %d maps to type %d position %d, expected %d %d", index, type, position,
             expectedType, expectedPosition);
    }
}

void AllocDynamicMem() {
    auto* block = new DynamicBlock{64, 0, nullptr};
    const bool faulted = gKit.Faulted("RvxDynamicMemAlloc");
    Expect("ZTDevAllocDynamicMem", ZTDevAllocDynamicMem(block),
           faulted ? ZT_INTERNAL_ERROR : ZT_OK);
    if (block->address != nullptr) {
        gKit.blocks.push_back(block);
    } else {
        if (!faulted) Fail("an allocated dynamic block has no address");
        delete block;
    }
}

void FreeDynamicMem() {
    if (gKit.blocks.empty()) return AllocDynamicMem();
    DynamicBlock* block = gKit.blocks.back();
    const bool faulted = gKit.Faulted("RvxDynamicMemFree");
    Expect("ZTDevFreeDynamicMem", ZTDevFreeDynamicMem(block), faulted ? ZT_INTERNAL_ERROR : ZT_OK);
    if (!faulted) {
        gKit.blocks.pop_back();
        delete block;
    }
}

void GetStaticMem() {
    std::uint32_t words[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    Expect("ZTDevGetStaticMem", ZTDevGetStaticMem(&words[0], &words[1]), ZT_OK);
    if (words[0] != gKit.regionSize || words[1] != gKit.changes) {
        Fail("static memory described as %u bytes after %u changes, expected %u after %u",
             words[0], words[1], gKit.regionSize, gKit.changes);
    }
}

void SetStaticMem(std::uint32_t size) {
    const bool refused = gKit.Faulted("RvxSetStaticMem") || gKit.locked;
    Expect("ZTDevSetStaticMem", ZTDevSetStaticMem(size), refused ? ZT_INTERNAL_ERROR : ZT_OK);
    if (!refused) {
        gKit.regionSize = size;
        ++gKit.changes;
    }
}

void StaticMemLock(std::uint32_t request) {
    if (gKit.locked) return;
    StaticMemLockBlock& block = gKit.lockBlock;
    block = StaticMemLockBlock{};
    block.request = request;
    std::int32_t expected = ZT_OK;
    if (gKit.regionSize == 0) {
        expected = ZT_ALLOCATE_DEVICE_MEMORY_ERROR;
    } else if (gKit.Faulted("RvxStaticMemLock") || request > gKit.regionSize) {
        expected = ZT_LOCK_DEVICE_MEMORY_ERROR;
    }
    expected = ServiceLoadedOr(expected);
    Expect("ZTDevStaticMemLock", ZTDevStaticMemLock(&block), expected);
    gKit.locked = expected == ZT_OK;
}

void StaticMemUnlock() {
    const bool unlocks = gKit.locked && !gKit.Faulted("RvxStaticMemUnlock");
    const std::int32_t expected = ServiceLoadedOr(unlocks ? ZT_OK : ZT_INTERNAL_ERROR);
    Expect("ZTDevStaticMemUnlock", ZTDevStaticMemUnlock(&gKit.lockBlock), expected);
    if (expected == ZT_OK) gKit.locked = false;
}

void FillStaticMem(std::uint8_t value) {
    const std::uint32_t bytes = gKit.regionSize < 16 ? gKit.regionSize : 16;
    const std::int32_t expected =
        ServiceLoadedOr(gKit.Faulted("RvxFillStaticMem") ? ZT_INTERNAL_ERROR : ZT_OK);
    Expect("ZTDevFillStaticMem", ZTDevFillStaticMem(0, bytes, value), expected);
}

void RunOperation(int operation, std::mt19937& random) {
    const auto type = static_cast<std::int32_t>(random() % kCardTypes);
    switch (operation) {
        case kOpenDriver:
            // Kept few, so that closing drivers brings the kit back out of the process often.
            if (gKit.opened[type] < 2) OpenDriver(type);
            break;
        case kCloseDriver:
            // The first open type from a random one on, if any is open.
            for (std::int32_t step = 0; step < kCardTypes; ++step) {
                const std::int32_t each = (type + step) % kCardTypes;
                if (gKit.opened[each] > 0) {
                    CloseDriver(each);
                    break;
                }
            }
            break;
        case kGetFuncAddr: GetFuncAddr(type); break;
        case kGetCardNumber: GetCardNumber(type); break;
        case kGetTypeFromIndex: {
            std::int32_t total = 0;
            for (std::int32_t count : gKit.cards) total += count;
            GetTypeFromIndex(static_cast<std::int32_t>(random() % (total + 3)) - 1);
            break;
        }
        case kAllocDynamicMem: AllocDynamicMem(); break;
        case kFreeDynamicMem: FreeDynamicMem(); break;
        case kGetStaticMem: GetStaticMem(); break;
        case kSetStaticMem: {
            static const std::uint32_t kSizes[] = {0, 4096, 65536};
            SetStaticMem(kSizes[random() % 3]);
            break;
        }
        case kStaticMemLock: StaticMemLock(random() % 2 == 0 ? 256 : 1u << 17); break;
        case kStaticMemUnlock: StaticMemUnlock(); break;
        case kFillStaticMem: FillStaticMem(static_cast<std::uint8_t>(random())); break;
        case kSwitchFaults: SwitchFaults(gKit, !gKit.faults); break;
    }
}

const char* const kOperationNames[kOperations] = {
    "ZTDevOpenDriver", "ZTDevCloseDriver", "ZTDevGetFuncAddr", "ZTDevGetCardNumber",
    "ZTDevGetTypeFromIndex", "ZTDevAllocDynamicMem", "ZTDevFreeDynamicMem", "ZTDevGetStaticMem",
    "ZTDevSetStaticMem", "ZTDevStaticMemLock", "ZTDevStaticMemUnlock", "ZTDevFillStaticMem",
    "fault switch"};

// The status names as the library gave them before any thread started.
std::vector<std::string> gNames;
constexpr std::int32_t kFirstNamed = -32;  // two below the last code, and 1 above the first

void NameCall(std::mt19937& random) {
    const auto status = static_cast<std::int32_t>(random() % 35) + kFirstNamed;
    std::shared_lock<std::shared_mutex> hold(gNameCalls);
    const char* name = ZTDevGetErrorString(status);
    if (name == nullptr || gNames[static_cast<std::size_t>(status - kFirstNamed)] != name) {
        Fail("ZTDevGetErrorString(%d) gave \"%s\"", status, name != nullptr ? name : "(null)");
    }
}

// Every operation once per round, in a new random order each round, so that even a short run
// makes each of them.
void Worker(unsigned seed) {
    std::mt19937 random(seed);
    int order[kOperations];
    for (int op = 0; op < kOperations; ++op) order[op] = op;
    while (!gStop) {
        std::shuffle(std::begin(order), std::end(order), random);
        for (int operation : order) {
            {
                std::lock_guard<std::mutex> hold(gApplicationLock);
                RunOperation(operation, random);
                CheckResidency(kOperationNames[operation]);
            }
            ++gDone[operation];
            NameCall(random);
        }
    }
}

// ---- the unrelated module ----

std::atomic<long> gUnrelatedLoads{0};

void LoadUnrelated(const std::string& path) {
    while (!gStop) {
#if defined(_WIN32)
        HMODULE module = LoadLibraryA(path.c_str());
        if (module == nullptr) return Fail("cannot load %s: error %lu", path.c_str(),
                                           GetLastError());
        void* answer = reinterpret_cast<void*>(GetProcAddress(module, "StressUnrelatedAnswer"));
#else
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) return Fail("cannot load %s: %s", path.c_str(), dlerror());
        void* answer = dlsym(module, "StressUnrelatedAnswer");
#endif
        int (*function)(void) = nullptr;
        std::memcpy(&function, &answer, sizeof function);
        if (function == nullptr || function() != 42) Fail("the unrelated module answers wrong");
#if defined(_WIN32)
        FreeLibrary(module);
#else
        dlclose(module);
#endif
        ++gUnrelatedLoads;
        // A pause, or the loader's lock would hardly ever be free for the library's own loads.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// ---- the trace ----

struct TraceSeen {
    long lines = 0;
    bool calls[kOperations] = {};
    bool names = false;
};

// Reads the trace written so far and empties the file (the library appends, so it goes on at
// the new end). Every line must be whole: the library's prefix first, a line break last.
void CheckTrace(const std::string& path, TraceSeen& seen) {
    std::unique_lock<std::shared_mutex> names(gNameCalls);
    std::lock_guard<std::mutex> calls(gApplicationLock);
    std::ifstream file(path, std::ios::binary);
    if (!file) return Fail("no trace file %s", path.c_str());
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    file.close();
    std::size_t start = 0;
    while (start < content.size()) {
        const std::size_t end = content.find('\n', start);
        if (end == std::string::npos) return Fail("the trace ends in a cut line");
        const std::string line = content.substr(start, end - start);
        if (line.rfind("ztdev", 0) != 0) return Fail("trace line not whole: %s", line.c_str());
        // Every call is made under the application lock: none was made while another was in.
        if (line.find("must serialise its calls") != std::string::npos) {
            return Fail("serialised calls named as made at once: %s", line.c_str());
        }
        for (int op = 0; op < kSwitchFaults; ++op) {
            if (line.find(std::string(kOperationNames[op]) + "(") != std::string::npos) {
                seen.calls[op] = true;
            }
        }
        if (line.find("ZTDevGetErrorString(") != std::string::npos) seen.names = true;
        ++seen.lines;
        start = end + 1;
    }
    std::error_code error;
    std::filesystem::resize_file(path, 0, error);
    if (error) Fail("cannot empty the trace file %s: %s", path.c_str(), error.message().c_str());
}

// ---- the run ----

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        if (option == "--seconds") {
            options.seconds = std::atof(value);
        } else if (option == "--threads") {
            options.threads = std::atoi(value);
        } else if (option == "--seed") {
            options.seed = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
        } else if (option == "--unrelated") {
            options.unrelated = value;
        } else {
            return false;
        }
    }
    return options.threads > 0 && options.seconds > 0 && !options.unrelated.empty();
}

// Gives back everything the run holds, with the faults off: the lock, the dynamic blocks, the
// drivers.
void ReleaseEverything() {
    SwitchFaults(gKit, false);
    if (gKit.locked) {
        if (!gKit.AnyDriverOpen()) OpenDriver(0);
        StaticMemUnlock();
    }
    while (!gKit.blocks.empty()) FreeDynamicMem();
    for (std::int32_t type = 0; type < kCardTypes; ++type) {
        while (gKit.opened[type] > 0) CloseDriver(type);
    }
    CheckResidency("the end");
}

int Run(const Options& options) {
    if (!integration::FixtureSetReady()) {
        std::fprintf(stderr, "ztdev_stress: the kit is not on the module search path\n");
        return 2;
    }
    if (!ReadCards(gKit.cards)) {
        std::fprintf(stderr, "ztdev_stress: ZTSIM_CARDS is not five counts\n");
        return 2;
    }
    const std::string tracePath = TracePath();
    if (tracePath.empty()) {
        std::fprintf(stderr, "ztdev_stress: ZTDEV_DEBUG_FILE is not set\n");
        return 2;
    }
    // Process ids come round again (under Wine within a few runs), and the library appends to
    // a file it finds: what an earlier run left there is not this run's to judge.
    std::error_code emptied;
    std::filesystem::resize_file(tracePath, 0, emptied);
    for (std::int32_t status = kFirstNamed; status <= 2; ++status) {
        const char* name = ZTDevGetErrorString(status);
        gNames.emplace_back(name != nullptr ? name : "");
    }
    SwitchFaults(gKit, false);
    {
        std::uint32_t words[2] = {};
        if (ZTDevGetStaticMem(&words[0], &words[1]) != ZT_OK) Fail("no static memory at start");
        gKit.regionSize = words[0];
        gKit.changes = words[1];
    }
    std::printf("ztdev_stress: %d threads for %.1f s, seed %u\n", options.threads,
                options.seconds, options.seed);

    TraceSeen seen;
    std::vector<std::thread> threads;
    for (int i = 0; i < options.threads; ++i) threads.emplace_back(Worker, options.seed + i);
    threads.emplace_back(LoadUnrelated, options.unrelated);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration<double>(options.seconds);
    while (!gStop && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        CheckTrace(tracePath, seen);
    }
    gStop = true;
    for (std::thread& thread : threads) thread.join();

    ReleaseEverything();
    CheckTrace(tracePath, seen);
    if (IsLoaded(options.unrelated.c_str())) {
        Fail("the unrelated module is still loaded");
    }
    long total = 0;
    for (int op = 0; op < kOperations; ++op) {
        total += gDone[op];
        if (gDone[op] == 0) Fail("%s was never made", kOperationNames[op]);
        if (op < kSwitchFaults && !seen.calls[op]) Fail("no trace line of %s", kOperationNames[op]);
    }
    if (!seen.names) Fail("no trace line of ZTDevGetErrorString");
    std::printf("ztdev_stress: %ld operations, %ld loads of the unrelated module, %ld trace lines\n",
                total, gUnrelatedLoads.load(), seen.lines);
    // Kept after a failure. Windows does not remove a file the library still holds open; the
    // check above left it empty.
    std::error_code error;
    if (gFailures == 0) std::filesystem::remove(tracePath, error);
    return gFailures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace ztdev::stress

int main(int argc, char** argv) {
    ztdev::stress::Options options;
    if (!ztdev::stress::ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: ztdev_stress --unrelated MODULE [--seconds S] [--threads N] "
                     "[--seed N]\n");
        return 2;
    }
    return ztdev::stress::Run(options);
}
