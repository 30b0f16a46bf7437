// The process-wide record of everything the library remembers between calls: the card counts
// and the static-memory description, each in a lazily filled tier (heap cells, used before the
// first driver is opened) and a snapshot tier (used once `ready` is 1).
#pragma once

#include <cstdint>

namespace ztdev::frame {

constexpr int kCardTypeSlots = 10;  // room in the record; the card-type table fills five

struct StaticMemInfo {
    std::uint32_t word0;
    std::uint32_t word1;
    std::uint32_t valid;  // 1 when the memory service's query succeeded
};

struct LibraryState {
    std::int32_t ready;                        // 1: the snapshot fields below are valid
    std::int32_t cardCount[kCardTypeSlots];    // snapshot counts
    std::int32_t* countCell[kCardTypeSlots];   // lazy counts, owned by the record
    StaticMemInfo staticInfo;                  // snapshot description
    StaticMemInfo* staticInfoCell;             // lazy description, owned by the record
    // How deep a type's count function (or the service's RvxGetStaticMem) is being asked. A
    // module may ask the library for that same answer from inside and is then asked once more,
    // but not from inside that again: a deeper call gets "nothing known yet" (0 cards, no valid
    // description) without asking, where a module that always asks would be asked without
    // end. A snapshot taken that deep notes what it lacks; the ask that is running fills it in.
    std::uint8_t askingCount[kCardTypeSlots];
    bool snapshotLacksCount[kCardTypeSlots];
    std::uint8_t askingDescription;
    bool snapshotLacksDescription;
};

// The one instance of the process (library_state.cpp). Every exported call reads it, so it is
// reached inline rather than through a call.
extern LibraryState gLibraryState;
inline LibraryState& State() { return gLibraryState; }

// The depth of asking at which a module is not asked again (see askingCount).
constexpr std::uint8_t kAskingDepthAnswered = 2;

// Releases every count cell that is held and nulls its slot.
void ReleaseCountCells();

// Releases the description cell if it is held and nulls it.
void ReleaseStaticInfoCell();

// Process attach: the whole record is zeroed and the trace set up from the environment.
void ProcessAttach();

// Process detach: every cell still held is released once; the snapshot values stay. The
// trace is switched off.
void ProcessDetach();

}  // namespace ztdev::frame
