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
};

// The one instance of the process (library_state.cpp). Every exported call reads it, so it is
// reached inline rather than through a call.
extern LibraryState gLibraryState;
inline LibraryState& State() { return gLibraryState; }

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
