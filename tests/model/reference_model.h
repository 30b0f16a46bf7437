// An executable model of the library's observable behaviour, written from the documented status
// tables, state tables and algorithms, independently of the library's sources: it sees only the
// public header. It models both sides of the boundary: the library (its process-wide state in
// two tiers, what each exported function returns and writes) and the world the library lives in
// (modules with exports and reference counts, the driver count functions, the memory service
// and its answers, the heap with failing allocations, the messages shown).
//
// Every exported function has a member of the same signature; outputs are written to whatever
// the caller passes, so a caller can hand the model and the library identical canary-filled
// copies and compare them byte for byte afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ztdev.h"

namespace ztdev::model {

constexpr int kTypes = 5;
extern const char* const kTypeNames[kTypes];
extern const char* const kDriverModules[kTypes];
extern const char* const kServiceModule;

enum ServiceFn { kDynAlloc, kDynFree, kGetStatic, kSetStatic, kLock, kUnlock, kFill, kServiceFns };
extern const char* const kServiceFnNames[kServiceFns];

// A module as the process sees it.
struct Module {
    bool installed = false;  // loading it succeeds
    int references = 0;
    int loads = 0;    // successful loads, by anyone
    int lookups = 0;  // export lookups made in it
    std::map<std::string, void*> exports;
};

// What the memory service answers and what it saw.
struct Service {
    std::array<std::int32_t, kServiceFns> answer{1, 1, 1, 1, 1, 1, 1};
    std::array<int, kServiceFns> calls{};
    std::uint32_t word0 = 0x1000, word1 = 0x2000;  // written by RvxGetStaticMem, success or not
    std::uint32_t lockAllocated = 1;
    void* lockAddress = reinterpret_cast<void*>(0x5000);
    void* lockExtra = reinterpret_cast<void*>(0x6000);
    bool lockWrites = true;
    void* lastBlock = nullptr;
    std::uint32_t lastSetting = 0;
    std::array<std::uint32_t, 3> lastFill{};
};

struct World {
    std::map<std::string, Module> modules;
    std::array<std::int32_t, kTypes> driverCount{};  // what each count function answers
    std::array<int, kTypes> countCalls{};
    Service service;
    std::size_t failNext = 0;     // the next allocations that fail
    std::size_t allocations = 0;  // attempts, failed ones included
    std::size_t liveCells = 0;
    std::vector<std::string> messages;  // "caption|text"
};

struct Description {
    std::uint32_t word0 = 0, word1 = 0, valid = 0;
};

// The library's process-wide record.
struct State {
    bool ready = false;
    std::array<std::int32_t, kTypes> cardCount{};
    std::array<std::optional<std::int32_t>, kTypes> countCell;
    Description staticInfo;
    std::optional<Description> staticInfoCell;
};

class ReferenceModel {
public:
    // ---- the world ----
    // Installs (or reinstalls, keeping references) a driver module whose only export is its
    // count function at `countFunction` (none when null), answering `count`.
    void InstallDriver(int type, std::int32_t count, void* countFunction);
    void SetDriverCount(int type, std::int32_t count) { world_.driverCount[type] = count; }
    void InstallService();  // all seven functions
    void Install(const std::string& file, std::map<std::string, void*> exports);
    void Uninstall(const std::string& file);  // a loaded module stays loaded
    void SetExport(const std::string& file, const std::string& name, void* address);
    void RemoveExport(const std::string& file, const std::string& name);
    void Hold(const std::string& file);  // another party of the process loads it
    void Drop(const std::string& file);  // ... and releases it
    void FailNextAllocations(std::size_t n) { world_.failNext = n; }
    Service& ServiceControls() { return world_.service; }

    // ---- process lifetime ----
    void ProcessAttach() { state_ = State{}; }
    void ProcessDetach();

    // ---- the exported functions ----
    const char* GetErrorString(std::int32_t status) const;
    std::int32_t OpenDriver(std::int32_t cardType);
    std::int32_t CloseDriver(std::int32_t cardType);
    std::int32_t GetFuncAddr(std::int32_t cardType, const char* name, void** entry,
                             std::uint8_t useTypeName, std::uint8_t typeNameFirst);
    std::int32_t GetCardNumber(std::int32_t cardType, std::int32_t* count);
    std::int32_t GetTypeFromIndex(std::int32_t cardIndex, std::int32_t* cardType,
                                  std::int32_t* indexInType);
    std::int32_t AllocDynamicMem(void* block);
    std::int32_t FreeDynamicMem(void* block);
    std::int32_t GetStaticMem(std::uint32_t* word0, std::uint32_t* word1);
    std::int32_t SetStaticMem(std::uint32_t setting);
    std::int32_t StaticMemLock(StaticMemLockBlock* block);
    std::int32_t StaticMemUnlock(StaticMemLockBlock* block);
    std::int32_t FillStaticMem(std::uint32_t first, std::uint32_t second, std::uint8_t fillValue);

    const World& world() const { return world_; }
    const State& state() const { return state_; }
    const Module& ModuleOf(const std::string& file) const;

private:
    // Transient use: load for the call, give back only the reference that load took. A module
    // that fails to load may still be held by someone else; it is then used as loaded.
    // `call` returns the mapped status of the function at the found address.
    template <class Call>
    std::int32_t Transient(const std::string& file, const std::string& symbol, Call call);
    template <class Call>
    std::int32_t IfLoaded(const std::string& file, const std::string& symbol, Call call);
    bool Load(const std::string& file);
    void Release(const std::string& file);
    bool Allocate();
    void FreeCell();

    std::int32_t QueryCardCount(int type);
    std::int32_t LookupCardCount(int type);
    Description QueryStaticMemInfo();
    void TakeSnapshot();
    std::int32_t CallService(ServiceFn fn);  // counts the call and gives its answer

    World world_;
    State state_;
};

}  // namespace ztdev::model
