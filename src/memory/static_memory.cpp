// Static memory: the description (answered from the library state), the setting (which
// invalidates the state), and lock, unlock and fill (passed to a service that is already
// loaded in the process).
#include "frame/compiler.h"
#include "frame/library_state.h"
#include "frame/platform.h"
#include "frame/status_names.h"
#include "frame/trace.h"
#include "memory/memory_service.h"

using namespace ztdev;
using frame::StatusName;
using frame::trace::Address;
using frame::trace::kInfo;
using frame::trace::kTrace;
using frame::trace::Output;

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
    auto* cell =
        static_cast<frame::StaticMemInfo*>(platform::AllocateCell(sizeof(frame::StaticMemInfo)));
    if (cell == nullptr) {
        platform::ShowErrorMessage("ZTDevGetStaticMem");
        return ZT_NOT_ENOUGH_SYSTEM_MEMORY;
    }
    memory::QueryStaticMemInfo(cell);
    frame::LibraryState& state = frame::State();
    if (const frame::StaticMemInfo* info = Remembered(state)) {
        platform::FreeCell(cell);
        return Described(*info, word0, word1);
    }
    state.staticInfoCell = cell;
    return Described(*cell, word0, word1);
}

int32_t GetStaticMem(uint32_t* word0, uint32_t* word1) {
    if (word0 == nullptr || word1 == nullptr) return ZT_PARAMETER_INVALID;
    if (const frame::StaticMemInfo* info = Remembered(frame::State())) {
        return Described(*info, word0, word1);
    }
    return DescribeFromNewCell(word0, word1);
}

int32_t SetStaticMem(uint32_t setting) {
    return frame::CallTransient(memory::kServiceModule, "RvxSetStaticMem", [&](void* address) {
        const int32_t answer = frame::AsFunction<int32_t(uint32_t)>(address)(setting);
        if (frame::trace::On(kInfo)) {
            memory::TraceAnswer("RvxSetStaticMem", answer, answer != 0 ? ZT_OK : ZT_INTERNAL_ERROR);
        }
        if (answer == 0) return ZT_INTERNAL_ERROR;
        // The new setting invalidates what is remembered: back to the lazy tier. The count
        // cells are left as they are.
        frame::State().ready = 0;
        frame::ReleaseStaticInfoCell();
        return ZT_OK;
    });
}

// The lock's answer as the trace shows it; the address only where the judgement read it.
ZTDEV_COLD ZTDEV_NOINLINE void TraceLockAnswer(int32_t answer, const StaticMemLockBlock& block,
                                                  int32_t status) {
    frame::trace::Line(kInfo, "RvxStaticMemLock answered %d, left allocated %u, address %s: %d %s",
                       static_cast<int>(answer), static_cast<unsigned>(block.allocated),
                       block.allocated != 0 ? Address(block.lockedAddress).text : "not read",
                       status, StatusName(status));
}

// The trace lines of the calls with pointer arguments, out of line so that the calls keep
// their lean frames while the trace is off.
ZTDEV_COLD ZTDEV_NOINLINE void TraceGetStaticMem(const uint32_t* word0, const uint32_t* word1,
                                                    int32_t status) {
    const bool written = status == ZT_OK || status == ZT_ALLOCATE_DEVICE_MEMORY_ERROR;
    frame::trace::Call(status, "ZTDevGetStaticMem(%s, %s)", Output(word0, written).text,
                       Output(word1, written).text);
}

ZTDEV_COLD ZTDEV_NOINLINE void TraceBlockCall(const char* exported,
                                                 const StaticMemLockBlock* block, int32_t status) {
    frame::trace::Call(status, "%s(%s)", exported, Address(block).text);
}

int32_t StaticMemLock(StaticMemLockBlock* block) {
    if (block == nullptr) return ZT_PARAMETER_INVALID;
    if (block->request == 0) {
        block->lockedAddress = nullptr;
        block->lockExtra = nullptr;
        return ZT_OK;
    }
    // Nothing is written into the block before the service's lock; its answer is judged by the
    // fields it leaves, allocation first. The lock function's own result carries no meaning.
    return frame::CallIfLoaded(memory::kServiceModule, "RvxStaticMemLock", [&](void* address) {
        const int32_t answer = frame::AsFunction<int32_t(StaticMemLockBlock*)>(address)(block);
        frame::StatusCode status = ZT_OK;
        if (block->allocated == 0) {
            status = ZT_ALLOCATE_DEVICE_MEMORY_ERROR;
        } else if (block->lockedAddress == nullptr) {
            status = ZT_LOCK_DEVICE_MEMORY_ERROR;
        }
        if (frame::trace::On(kInfo)) TraceLockAnswer(answer, *block, status);
        return status;
    });
}

int32_t StaticMemUnlock(StaticMemLockBlock* block) {
    if (block == nullptr) return ZT_PARAMETER_INVALID;
    return memory::CallServiceIfLoaded<StaticMemLockBlock*>("RvxStaticMemUnlock", block);
}

int32_t FillStaticMem(uint32_t first, uint32_t second, uint8_t fillValue) {
    // The byte travels zero-extended in a 32-bit argument, whatever the service declares.
    return memory::CallServiceIfLoaded<uint32_t, uint32_t, uint32_t>(
        "RvxFillStaticMem", first, second, static_cast<uint32_t>(fillValue));
}

}  // namespace

extern "C" ZTDEV_API int32_t ZTDEV_CALL ZTDevGetStaticMem(uint32_t* word0, uint32_t* word1) {
    const int32_t status = GetStaticMem(word0, word1);
    if (frame::trace::On(kTrace)) TraceGetStaticMem(word0, word1, status);
    return status;
}

extern "C" ZTDEV_API int32_t ZTDEV_CALL ZTDevSetStaticMem(uint32_t setting) {
    const int32_t status = SetStaticMem(setting);
    if (frame::trace::On(kTrace)) frame::trace::Call(status, "ZTDevSetStaticMem(0x%08x)", setting);
    return status;
}

extern "C" ZTDEV_API int32_t ZTDEV_CALL ZTDevStaticMemLock(StaticMemLockBlock* block) {
    const int32_t status = StaticMemLock(block);
    if (frame::trace::On(kTrace)) TraceBlockCall("ZTDevStaticMemLock", block, status);
    return status;
}

extern "C" ZTDEV_API int32_t ZTDEV_CALL ZTDevStaticMemUnlock(StaticMemLockBlock* block) {
    const int32_t status = StaticMemUnlock(block);
    if (frame::trace::On(kTrace)) TraceBlockCall("ZTDevStaticMemUnlock", block, status);
    return status;
}

extern "C" ZTDEV_API int32_t ZTDEV_CALL ZTDevFillStaticMem(uint32_t first, uint32_t second,
                                                          uint8_t fillValue) {
    const int32_t status = FillStaticMem(first, second, fillValue);
    if (frame::trace::On(kTrace)) {
        frame::trace::Call(status, "ZTDevFillStaticMem(0x%08x, 0x%08x, 0x%02x)", first, second,
                           static_cast<unsigned>(fillValue));
    }
    return status;
}
