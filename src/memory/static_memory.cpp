// Static memory: the description (answered from the library state), the setting (which
// invalidates the state), and lock, unlock and fill (passed to a service that is already
// loaded in the process).
#include "frame/compiler.h"
#include "frame/library_state.h"
#include "frame/platform.h"
#include "memory/memory_service.h"

using namespace ztdev;

namespace {

frame::StatusCode Described(const frame::StaticMemInfo& info, uint32_t* word0, uint32_t* word1) {
    *word0 = info.word0;
    *word1 = info.word1;
    return info.valid != 0 ? ZT_OK : ZT_ALLOCATE_DEVICE_MEMORY_ERROR;
}

// The first demand for the description while no snapshot is valid: creates the cell and fills
// it from the service. Out of line, so that answering a stored description costs no more than
// reading it.
ZTDEV_NOINLINE frame::StatusCode DescribeFromNewCell(uint32_t* word0, uint32_t* word1) {
    auto* cell =
        static_cast<frame::StaticMemInfo*>(platform::AllocateCell(sizeof(frame::StaticMemInfo)));
    if (cell == nullptr) {
        platform::ShowErrorMessage("ZTDevGetStaticMem");
        return ZT_NOT_ENOUGH_SYSTEM_MEMORY;
    }
    frame::State().staticInfoCell = cell;
    memory::QueryStaticMemInfo(cell);
    return Described(*cell, word0, word1);
}

}  // namespace

extern "C" ZTDEV_API int32_t ZTDEV_CALL ZTDevGetStaticMem(uint32_t* word0, uint32_t* word1) {
    if (word0 == nullptr || word1 == nullptr) return ZT_PARAMETER_INVALID;
    frame::LibraryState& state = frame::State();
    if (state.ready == 1) return Described(state.staticInfo, word0, word1);

    if (state.staticInfoCell != nullptr) return Described(*state.staticInfoCell, word0, word1);
    return DescribeFromNewCell(word0, word1);
}

extern "C" ZTDEV_API int32_t ZTDEV_CALL ZTDevSetStaticMem(uint32_t setting) {
    return frame::CallTransient(memory::kServiceModule, "RvxSetStaticMem", [&](void* address) {
        if (frame::AsFunction<int32_t(uint32_t)>(address)(setting) == 0) return ZT_INTERNAL_ERROR;
        // The new setting invalidates what is remembered: back to the lazy tier. The count
        // cells are left as they are.
        frame::State().ready = 0;
        frame::ReleaseStaticInfoCell();
        return ZT_OK;
    });
}

extern "C" ZTDEV_API int32_t ZTDEV_CALL ZTDevStaticMemLock(StaticMemLockBlock* block) {
    if (block == nullptr) return ZT_PARAMETER_INVALID;
    if (block->request == 0) {
        block->lockedAddress = nullptr;
        block->lockExtra = nullptr;
        return ZT_OK;
    }
    // Nothing is written into the block before the service's lock; its answer is judged by the
    // fields it leaves, allocation first. The lock function's own result carries no meaning.
    return frame::CallIfLoaded(memory::kServiceModule, "RvxStaticMemLock", [&](void* address) {
        frame::AsFunction<int32_t(StaticMemLockBlock*)>(address)(block);
        if (block->allocated == 0) return ZT_ALLOCATE_DEVICE_MEMORY_ERROR;
        if (block->lockedAddress == nullptr) return ZT_LOCK_DEVICE_MEMORY_ERROR;
        return ZT_OK;
    });
}

extern "C" ZTDEV_API int32_t ZTDEV_CALL ZTDevStaticMemUnlock(StaticMemLockBlock* block) {
    if (block == nullptr) return ZT_PARAMETER_INVALID;
    return memory::CallServiceIfLoaded<StaticMemLockBlock*>("RvxStaticMemUnlock", block);
}

extern "C" ZTDEV_API int32_t ZTDEV_CALL ZTDevFillStaticMem(uint32_t first, uint32_t second,
                                                          uint8_t fillValue) {
    // The byte travels zero-extended in a 32-bit argument, whatever the service declares.
    return memory::CallServiceIfLoaded<uint32_t, uint32_t, uint32_t>("RvxFillStaticMem", first, second,
                                                             static_cast<uint32_t>(fillValue));
}
