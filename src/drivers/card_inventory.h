// Card counts per type, in the two tiers of the library state, and the snapshot that the first
// driver opening takes.
#pragma once

#include <cstdint>

#include "frame/module_access.h"

namespace ztdev::drivers {

// Asks the type's driver module for its count (a transient use of the module). A missing
// module or count function counts 0. Always writes *count and returns 0.
frame::StatusCode QueryCardCount(std::int32_t cardType, std::int32_t* count);

// The count from the snapshot, else from the type's count cell, creating and filling the cell
// on first demand. 0, and no cell, when the cell cannot be allocated.
std::int32_t LookupCardCount(std::int32_t cardType);

// Fills the snapshot from the cells that exist and queries for the rest, releases every cell
// and marks the snapshot ready.
void TakeSnapshot();

}  // namespace ztdev::drivers
