#include "frame/library_state.h"

#include "diagnostics/trace.h"
#include "frame/explanation_memo.h"
#include "platform/platform.h"

namespace ztdev::frame {

namespace trace = diagnostics::trace;
LibraryState gLibraryState;

void ReleaseCountCells() {
    for (std::int32_t*& cell : gLibraryState.countCell) {
        if (cell != nullptr) {
            platform::FreeCell(cell);
            cell = nullptr;
        }
    }
}

void ReleaseStaticInfoCell() {
    if (gLibraryState.staticInfoCell != nullptr) {
        platform::FreeCell(gLibraryState.staticInfoCell);
        gLibraryState.staticInfoCell = nullptr;
    }
}

void ProcessAttach() {
    gLibraryState = LibraryState{};
    trace::Start();
}

void ProcessDetach() {
    ReleaseCountCells();
    ReleaseStaticInfoCell();
    trace::Stop();
    ForgetExplanations();
}

}  // namespace ztdev::frame
