#include "drivers/card_inventory.h"

#include <cstring>

#include "drivers/card_types.h"
#include "drivers/driver_calls.h"
#include "drivers/entry_points.h"
#include "platform/compiler.h"
#include "frame/library_state.h"
#include "diagnostics/trace.h"
#include "memory/memory_service.h"

namespace ztdev::drivers {

using frame::State;

namespace {

// A driver that loads but has no count function counts 0 cards: easily taken for "no card
// plugged in", so it is a warning, once per process and driver.
ZTDEV_COLD ZTDEV_NOINLINE void TraceNoCountFunction(std::int32_t cardType, const char* entryName) {
    if (!diagnostics::trace::FirstReport(entryName, 0)) return;
    diagnostics::trace::Warning("driver \"%s\" has no count function %s, so its cards count 0: the "
                          "file is not the driver of card type %s; install that driver",
                          ModuleName(cardType), entryName, TypeName(cardType));
}

}  // namespace

StatusCode QueryCardCount(std::int32_t cardType, std::int32_t* count) {
    EntryName entryName;
    ComposeEntryName(cardType, "GetCardNumber", true, true, entryName);
    std::int32_t found = 0;
    const char* module = ModuleName(cardType);
    frame::LibraryState& state = State();
    ++state.askingCount[cardType];
    const StatusCode status = frame::CallTransient(module, entryName, [&](void* address) {
        found = frame::AsFunction<std::int32_t()>(address)();
        if (diagnostics::trace::On(diagnostics::trace::kInfo)) {
            diagnostics::trace::Line(diagnostics::trace::kInfo, "%s answered %d", entryName,
                               static_cast<int>(found));
        }
        return ZT_OK;
    });
    --state.askingCount[cardType];
    if (status == ZT_NOT_SUPPORT_INTERFACE && diagnostics::trace::On(diagnostics::trace::kError)) {
        TraceNoCountFunction(cardType, entryName);
    }
    *count = found;
    return ZT_OK;
}

// A driver's count function may call back into the library while it is asked: open a driver
// (which takes the snapshot and releases every cell), set the static memory, ask for counts.
// So an answer is never written into the state while the driver runs; it is stored after, and
// only where the state as the inner calls left it still wants it.

namespace {

// The first demand for a type's count while no snapshot is valid: creates and fills its cell.
// The cell is allocated before the driver is asked (no cell, no query) but becomes the state's
// only afterwards; if a call made from inside the count took a snapshot or created the type's
// cell, that answer stands and the new cell is given back. Out of line, so that answering a
// stored count costs no more than reading it.
ZTDEV_NOINLINE std::int32_t CountIntoNewCell(std::int32_t cardType) {
    frame::LibraryState& state = State();
    // Asked from inside its own count, from inside again: not asked once more.
    if (state.askingCount[cardType] >= frame::kAskingDepthAnswered) return 0;
    auto* cell = static_cast<std::int32_t*>(platform::AllocateCell(sizeof(std::int32_t)));
    if (cell == nullptr) return 0;  // no cell: the next demand tries again
    QueryCardCount(cardType, cell);
    if (state.ready == 1 && state.snapshotLacksCount[cardType]) {
        state.cardCount[cardType] = *cell;  // the snapshot taken from inside did not ask
        state.snapshotLacksCount[cardType] = false;
    }
    if (state.ready == 1 || state.countCell[cardType] != nullptr) {
        platform::FreeCell(cell);
        return LookupCardCount(cardType);
    }
    state.countCell[cardType] = cell;
    return *cell;
}

}  // namespace

std::int32_t LookupCardCount(std::int32_t cardType) {
    frame::LibraryState& state = State();
    if (state.ready == 1) return state.cardCount[cardType];
    if (state.countCell[cardType] != nullptr) return *state.countCell[cardType];
    return CountIntoNewCell(cardType);
}

void TakeSnapshot() {
    frame::LibraryState& state = State();
    // A module asked here may call back into the library: if that opened a driver, the
    // snapshot it took stands and this one stops; if it created a cell, the cell's value is
    // the one a snapshot taken now would copy.
    for (std::int32_t type = 0; type < kCardTypeCount; ++type) {
        state.snapshotLacksCount[type] = state.askingCount[type] >= frame::kAskingDepthAnswered &&
                                         state.countCell[type] == nullptr;
        if (state.snapshotLacksCount[type]) {
            state.cardCount[type] = 0;  // not asked again from this deep inside its count
            continue;
        }
        if (state.countCell[type] == nullptr) {
            std::int32_t count = 0;
            QueryCardCount(type, &count);
            if (state.ready == 1) {
                // A snapshot taken from inside stands, but it could not ask this type.
                if (state.snapshotLacksCount[type]) state.cardCount[type] = count;
                state.snapshotLacksCount[type] = false;
                return;
            }
            if (state.countCell[type] == nullptr) {
                state.cardCount[type] = count;
                continue;
            }
        }
        state.cardCount[type] = *state.countCell[type];
    }
    state.snapshotLacksDescription =
        state.askingDescription >= frame::kAskingDepthAnswered && state.staticInfoCell == nullptr;
    if (state.snapshotLacksDescription) {
        state.staticInfo = frame::StaticMemInfo{};  // not asked again from this deep inside
    } else if (state.staticInfoCell == nullptr) {
        frame::StaticMemInfo info{};
        memory::QueryStaticMemInfo(&info);
        if (state.ready == 1) {
            if (state.snapshotLacksDescription) state.staticInfo = info;
            state.snapshotLacksDescription = false;
            return;
        }
        state.staticInfo = info;
    }
    if (state.staticInfoCell != nullptr) state.staticInfo = *state.staticInfoCell;
    frame::ReleaseCountCells();
    frame::ReleaseStaticInfoCell();
    state.ready = 1;
    if (diagnostics::trace::On(diagnostics::trace::kInfo)) {
        diagnostics::trace::Line(diagnostics::trace::kInfo,
                           "snapshot taken: counts %d %d %d %d %d, static memory 0x%08x 0x%08x %s",
                           state.cardCount[0], state.cardCount[1], state.cardCount[2],
                           state.cardCount[3], state.cardCount[4], state.staticInfo.word0,
                           state.staticInfo.word1,
                           state.staticInfo.valid != 0 ? "valid" : "not valid");
    }
}

std::int32_t OpenDriver(std::int32_t cardType) {
    if (!IsCardType(cardType)) return ZT_PARAMETER_OUT_OF_BOUND;
    if (frame::State().ready == 0) TakeSnapshot();
    return frame::LoadModule(ModuleName(cardType));
}

namespace {

// A count not yet asked for, out of line: the stored answers' paths then save no register.
ZTDEV_NOINLINE std::int32_t CardNumberIntoNewCell(std::int32_t cardType, std::int32_t* count) {
    *count = CountIntoNewCell(cardType);
    return ZT_OK;
}

}  // namespace

std::int32_t GetCardNumber(std::int32_t cardType, std::int32_t* count) {
    if (!IsCardType(cardType)) return ZT_PARAMETER_OUT_OF_BOUND;
    if (count == nullptr) return ZT_PARAMETER_INVALID;
    // LookupCardCount's tiers, with the last one's call made as the function's last step.
    const frame::LibraryState& state = State();
    if (state.ready == 1) {
        *count = state.cardCount[cardType];
        return ZT_OK;
    }
    if (const std::int32_t* cell = state.countCell[cardType]) {
        *count = *cell;
        return ZT_OK;
    }
    return CardNumberIntoNewCell(cardType, count);
}

std::int32_t GetTypeFromIndex(std::int32_t cardIndex, std::int32_t* cardType,
                              std::int32_t* indexInType) {
    if (cardType == nullptr || indexInType == nullptr) return ZT_PARAMETER_INVALID;

    auto* counts = static_cast<std::int32_t*>(
        platform::AllocateCell(sizeof(std::int32_t) * kCardTypeCount));
    if (counts == nullptr) {
        platform::ShowErrorMessage("ZTDevGetTypeFromIndex");
        return ZT_NOT_ENOUGH_SYSTEM_MEMORY;
    }
    // With the snapshot taken the counts are copied at once, without the check of the tier
    // for each type (a store into the cell would have the compiler read the state again).
    const frame::LibraryState& state = State();
    if (state.ready == 1) {
        std::memcpy(counts, state.cardCount, sizeof(std::int32_t) * kCardTypeCount);
    } else {
        for (std::int32_t type = 0; type < kCardTypeCount; ++type) {
            counts[type] = LookupCardCount(type);
        }
    }

    // The total is kept in 64 bits, so counts whose sum exceeds the 32-bit range cannot wrap.
    frame::StatusCode status = ZT_NO_CARD_FOUND;
    std::int64_t total = 0;
    for (std::int32_t type = 0; type < kCardTypeCount; ++type) {
        const std::int64_t before = total;
        total += counts[type];
        if (cardIndex <= total) {
            // The position always fits 32 bits: for type 0 it is cardIndex itself, for a later
            // type the index lies above the earlier total and at most `count` beyond it, so the
            // position is between 1 and the type's count, negative counts included.
            *indexInType = static_cast<std::int32_t>(cardIndex - before);
            *cardType = type;
            status = ZT_OK;
            break;
        }
    }
    platform::FreeCell(counts);
    return status;
}

}  // namespace ztdev::drivers

