#include "frame/library_state.h"

#include "frame/platform.h"

namespace ztdev::frame {
namespace {
LibraryState gState;
}  // namespace

LibraryState& State() { return gState; }

void ReleaseCountCells() {
    for (std::int32_t*& cell : gState.countCell) {
        if (cell != nullptr) {
            platform::FreeCell(cell);
            cell = nullptr;
        }
    }
}

void ReleaseStaticInfoCell() {
    if (gState.staticInfoCell != nullptr) {
        platform::FreeCell(gState.staticInfoCell);
        gState.staticInfoCell = nullptr;
    }
}

void ProcessAttach() { gState = LibraryState{}; }

void ProcessDetach() {
    ReleaseCountCells();
    ReleaseStaticInfoCell();
}

}  // namespace ztdev::frame
