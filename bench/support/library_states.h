// Bringing the library's process-wide state into a known condition from outside, through its
// exported functions only. Each works from any prior state.
#pragma once

namespace ztbench {

// The snapshot is valid and no cell is held: open and close type 0.
void EnterSnapshot();

// No snapshot and no cell: a snapshot (which releases every cell), then a successful setting
// change, which discards the snapshot.
void EnterLazyWithoutCells();

// No snapshot, and a cell for every count and for the static-memory description.
void EnterLazyWithAllCells();

}  // namespace ztbench
