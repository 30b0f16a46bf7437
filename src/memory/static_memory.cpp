// Static memory: the description (answered from the library state), the setting (which
// invalidates the state), and lock, unlock and fill (passed to a service that is already
// loaded in the process).
#include "platform/compiler.h"
#include "frame/library_state.h"
#include "platform/platform.h"
#include "frame/status_names.h"
#include "diagnostics/trace.h"
#include "memory/memory_calls.h"
#include "memory/memory_service.h"

namespace ztdev::memory {

using frame::StatusName;
using diagnostics::trace::Address;
using diagnostics::trace::kInfo;

namespace {

frame::StatusCode Described(const frame::StaticMemInfo& info, uint32_t* word0, uint32_t* word1) {
    *word0 = info.word0;
    *word1 = info.word1;
    return info.valid != 0 ? ZT_OK : ZT_ALLOCATE_DEVICE_MEMORY_ERROR;
}

// The description that the state remembers: the snapshot's, else the cell's; null when there
// is none.
const frame::StaticMemInfo* Remembered(const frame::LibraryState& state) {
    if (state.ready == 1) return &state.staticInfo;
    return state.staticInfoCell;
}

// The first demand for the description while no snapshot is valid: creates the cell and fills
// it from the service. The service may call back into the library while it is asked (set the
// static memory, which releases the description cell; open a driver, which takes the
// snapshot), so the cell becomes the state's only after the answer; if a call made from inside
// left a description in the state, that one stands and the new cell is given back. Out of line,
// so that answering a stored description costs no more than reading it.
ZTDEV_NOINLINE frame::StatusCode DescribeFromNewCell(uint32_t* word0, uint32_t* word1) {
    frame::LibraryState& state = frame::State();
    // Asked from inside RvxGetStaticMem, from inside again: not asked once more.
    if (state.askingDescription >= frame::kAskingDepthAnswered) {
        return Described(frame::StaticMemInfo{}, word0, word1);
    }
    auto* cell =
        static_cast<frame::StaticMemInfo*>(platform::AllocateCell(sizeof(frame::StaticMemInfo)));
    if (cell == nullptr) {
        platform::ShowErrorMessage("ZTDevGetStaticMem");
        return ZT_NOT_ENOUGH_SYSTEM_MEMORY;
    }
    memory::QueryStaticMemInfo(cell);
    if (state.ready == 1 && state.snapshotLacksDescription) {
        state.staticInfo = *cell;  // the snapshot taken from inside did not ask
        state.snapshotLacksDescription = false;
    }
    if (const frame::StaticMemInfo* info = Remembered(state)) {
        platform::FreeCell(cell);
        return Described(*info, word0, word1);
    }
    state.staticInfoCell = cell;
    return Described(*cell, word0, word1);
}

}  // namespace

std::int32_t GetStaticMem(std::uint32_t* word0, std::uint32_t* word1) {
    if (word0 == nullptr || word1 == nullptr) return ZT_PARAMETER_INVALID;
    if (const frame::StaticMemInfo* info = Remembered(frame::State())) {
        return Described(*info, word0, word1);
    }
    return DescribeFromNewCell(word0, word1);
}

std::int32_t SetStaticMem(std::uint32_t setting) {
    return frame::CallTransient(kServiceModule, "RvxSetStaticMem", [&](void* address) {
        const int32_t answer = frame::AsFunction<int32_t(uint32_t)>(address)(setting);
        if (diagnostics::trace::On(kInfo)) {
            TraceAnswer("RvxSetStaticMem", answer, answer != 0 ? ZT_OK : ZT_INTERNAL_ERROR);
        }
        if (answer == 0 && diagnostics::trace::On(diagnostics::trace::kError)) {
            TraceRefusal("RvxSetStaticMem", answer, ZT_INTERNAL_ERROR);
        }
        if (answer == 0) return ZT_INTERNAL_ERROR;
        // The new setting invalidates what is remembered: back to the lazy tier. The count
        // cells are left as they are.
        frame::State().ready = 0;
        frame::ReleaseStaticInfoCell();
        return ZT_OK;
    });
}

namespace {

// The lock's answer as the trace shows it; the address only where the judgement read it.
ZTDEV_COLD ZTDEV_NOINLINE void TraceLockAnswer(int32_t answer, const StaticMemLockBlock& block,
                                                  int32_t status) {
    diagnostics::trace::Line(kInfo, "RvxStaticMemLock answered %d, left allocated %u, address %s: %d %s",
                       static_cast<int>(answer), static_cast<unsigned>(block.allocated),
                       block.allocated != 0 ? Address(block.lockedAddress).text : "not read",
                       status, StatusName(status));
}

}  // namespace

std::int32_t StaticMemLock(StaticMemLockBlock* block) {
    if (block == nullptr) return ZT_PARAMETER_INVALID;
    if (block->request == 0) {
        block->lockedAddress = nullptr;
        block->lockExtra = nullptr;
        return ZT_OK;
    }
    // Nothing is written into the block before the service's lock; its answer is judged by the
    // fields it leaves, allocation first. The lock function's own result carries no meaning.
    return frame::CallIfLoaded(kServiceModule, "RvxStaticMemLock", [&](void* address) {
        const int32_t answer = frame::AsFunction<int32_t(StaticMemLockBlock*)>(address)(block);
        frame::StatusCode status = ZT_OK;
        if (block->allocated == 0) {
            status = ZT_ALLOCATE_DEVICE_MEMORY_ERROR;
        } else if (block->lockedAddress == nullptr) {
            status = ZT_LOCK_DEVICE_MEMORY_ERROR;
        }
        if (diagnostics::trace::On(kInfo)) TraceLockAnswer(answer, *block, status);
        if (status != ZT_OK && diagnostics::trace::On(diagnostics::trace::kError)) {
            TraceRefusal("RvxStaticMemLock", answer, status);
        }
        return status;
    });
}

std::int32_t StaticMemUnlock(StaticMemLockBlock* block) {
    if (block == nullptr) return ZT_PARAMETER_INVALID;
    return CallServiceIfLoaded<StaticMemLockBlock*>("RvxStaticMemUnlock", block);
}

std::int32_t FillStaticMem(std::uint32_t first, std::uint32_t second,
                           std::uint8_t fillValue) {
    // The byte travels zero-extended in a 32-bit argument, whatever the service declares.
    return CallServiceIfLoaded<uint32_t, uint32_t, uint32_t>(
        "RvxFillStaticMem", first, second, static_cast<uint32_t>(fillValue));
}

}  // namespace ztdev::memory
