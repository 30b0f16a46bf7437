// What the library answers over the simulated card kit, given what the calls so far did: the
// drivers the application holds open, the static region's size and setting changes, the lock,
// the dynamic blocks, and which kit functions are switched to fail. One instance is shared by
// the stress threads and only touched under the application's lock, like the library itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ztdev.h"

namespace ztdev::stress {

constexpr int kCardTypes = 5;
extern const char* const kTypeNames[kCardTypes];
extern const char* const kDriverFiles[kCardTypes];
constexpr const char kServiceFile[] = "Rvxmemsv.dll";

// The kit's dynamic-memory block (sim/ztsim.h).
struct DynamicBlock {
    std::uint32_t size;
    std::uint32_t reserved;
    void* address;
};

struct KitExpectations {
    std::int32_t cards[kCardTypes] = {1, 1, 1, 1, 1};  // ZTSIM_CARDS
    int opened[kCardTypes] = {};                        // references the application holds
    std::uint32_t regionSize = 0;
    std::uint32_t changes = 0;
    bool locked = false;
    StaticMemLockBlock lockBlock{};
    std::vector<DynamicBlock*> blocks;  // allocated and not yet freed
    bool faults = false;                // the functions in kFaulted answer failure

    bool AnyDriverOpen() const;
    bool Faulted(const std::string& function) const;
    // The type and position of a card index, as the counts give them; false for no card.
    bool Locate(std::int32_t index, std::int32_t* type, std::int32_t* position) const;
};

// The kit functions that fail while faults are on (ZTSIM_FAIL).
extern const char kFaulted[];

// Switches the kit's faults on or off (the kit reads ZTSIM_FAIL at every call).
void SwitchFaults(KitExpectations& kit, bool on);

// Reads ZTSIM_CARDS as the kit does (five counts, default 1 each); false when it is malformed.
bool ReadCards(std::int32_t (&cards)[kCardTypes]);

}  // namespace ztdev::stress
