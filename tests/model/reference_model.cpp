#include "reference_model.h"

#include <cstring>

namespace ztdev::model {

const char* const kTypeNames[kTypes] = {"ZT1A", "ZT2A", "ZT2B", "MQ505", "MQ5Box"};
const char* const kDriverModules[kTypes] = {"ZT1Ad32.dll", "ZT2Ad32.dll", "ZT2Bd32.dll",
                                            "MQ505d32.dll", "MQ5Box.dll"};
const char* const kServiceModule = "Rvxmemsv.dll";
const char* const kServiceFnNames[kServiceFns] = {
    "RvxDynamicMemAlloc", "RvxDynamicMemFree",  "RvxGetStaticMem", "RvxSetStaticMem",
    "RvxStaticMemLock",   "RvxStaticMemUnlock", "RvxFillStaticMem"};

namespace {

const char* const kStatusNames[31] = {
    "ZT_OK",
    "ZT_ALLOCATE_DEVICE_MEMORY_ERROR",
    "ZT_LOCK_DEVICE_MEMORY_ERROR",
    "ZT_ACCESS_DEVICE_MEMORY_DENIED",
    "ZT_PARAMETER_INVALID",
    "ZT_NOT_SUPPORT_INTERFACE",
    "ZT_OPEN_DRIVER_FAILED",
    "ZT_CARD_HANDLE_INVALID",
    "ZT_NO_CARD_FOUND",
    "ZT_HW_MAP_MEMORY_ERROR",
    "ZT_NOT_ENOUGH_SYSTEM_MEMORY",
    "ZT_HW_INIT_ERROR",
    "ZT_PARAMETER_OUT_OF_BOUND",
    "ZT_HW_INIT_I2C_ERROR",
    "ZT_HW_INIT_AD_ERROR",
    "ZT_HW_BOARD_TYPE_ERROR",
    "ZT_SNAP_SHOT_TIME_OUT",
    "ZT_INIT_DDRAW_ERROR",
    "ZT_IN_WORK",
    "ZT_NOT_START_CAPTURE",
    "ZT_NOT_START_CAPTURE_EX",
    "ZT_NOT_START_SNAP",
    "ZT_NOT_START_SNAP_EX",
    "ZT_NOT_OPEN_SNAP_EX",
    "ZT_VIDEO_FORMAT_INVALID",
    "ZT_NOT_SUPPORT_CARD_TYPE",
    "ZT_FILE_CREATE_ERROR",
    "ZT_FILE_INVALID",
    "ZT_VGA_BASE_INVALID",
    "ZT_VIDEO_WINDOW_INVALID",
    "ZT_INTERNAL_ERROR",
};

constexpr std::size_t kLongestEntryName = 99;  // the 100-byte buffer and its terminator

bool IsType(std::int32_t cardType) { return cardType >= 0 && cardType < kTypes; }

// The service's "nonzero = success" answer as a status; `failure` for a zero answer.
std::int32_t Mapped(std::int32_t answer, std::int32_t failure = ZT_INTERNAL_ERROR) {
    return answer != 0 ? ZT_OK : failure;
}

}  // namespace

// ---- the world ----

const Module& ReferenceModel::ModuleOf(const std::string& file) const {
    static const Module none;
    auto found = world_.modules.find(file);
    return found == world_.modules.end() ? none : found->second;
}

void ReferenceModel::Install(const std::string& file, std::map<std::string, void*> exports) {
    Module& module = world_.modules[file];
    module.installed = true;
    module.exports = std::move(exports);
}

void ReferenceModel::InstallDriver(int type, std::int32_t count, void* countFunction) {
    world_.driverCount[type] = count;
    std::map<std::string, void*> exports;
    if (countFunction != nullptr) {
        exports[std::string(kTypeNames[type]) + "GetCardNumber"] = countFunction;
    }
    Install(kDriverModules[type], std::move(exports));
}

void ReferenceModel::InstallService() {
    std::map<std::string, void*> exports;
    // Only presence matters for the service: its addresses never reach an output.
    for (const char* name : kServiceFnNames) exports[name] = const_cast<char*>(name);
    Install(kServiceModule, std::move(exports));
}

void ReferenceModel::Uninstall(const std::string& file) { world_.modules[file].installed = false; }

void ReferenceModel::SetExport(const std::string& file, const std::string& name, void* address) {
    world_.modules[file].exports[name] = address;
}

void ReferenceModel::RemoveExport(const std::string& file, const std::string& name) {
    world_.modules[file].exports.erase(name);
}

bool ReferenceModel::Load(const std::string& file) {
    auto found = world_.modules.find(file);
    if (found == world_.modules.end() || !found->second.installed) return false;
    ++found->second.references;
    ++found->second.loads;
    return true;
}

void ReferenceModel::Release(const std::string& file) {
    auto found = world_.modules.find(file);
    if (found != world_.modules.end() && found->second.references > 0) {
        --found->second.references;
    }
}

void ReferenceModel::Hold(const std::string& file) { Load(file); }
void ReferenceModel::Drop(const std::string& file) { Release(file); }

bool ReferenceModel::Allocate() {
    ++world_.allocations;
    if (world_.failNext > 0) {
        --world_.failNext;
        return false;
    }
    ++world_.liveCells;
    return true;
}

void ReferenceModel::FreeCell() { --world_.liveCells; }

template <class Call>
std::int32_t ReferenceModel::IfLoaded(const std::string& file, const std::string& symbol,
                                      Call call) {
    auto found = world_.modules.find(file);
    if (found == world_.modules.end() || found->second.references == 0) {
        return ZT_OPEN_DRIVER_FAILED;
    }
    Module& module = found->second;
    ++module.lookups;
    auto exported = module.exports.find(symbol);
    if (exported == module.exports.end() || exported->second == nullptr) {
        return ZT_NOT_SUPPORT_INTERFACE;
    }
    return call();
}

template <class Call>
std::int32_t ReferenceModel::Transient(const std::string& file, const std::string& symbol,
                                       Call call) {
    const bool ownReference = Load(file);
    const std::int32_t status = IfLoaded(file, symbol, call);
    if (ownReference) Release(file);
    return status;
}

std::int32_t ReferenceModel::CallService(ServiceFn fn) {
    ++world_.service.calls[fn];
    return world_.service.answer[fn];
}

// ---- process lifetime ----

void ReferenceModel::ProcessDetach() {
    for (auto& cell : state_.countCell) {
        if (cell) FreeCell();
        cell.reset();
    }
    if (state_.staticInfoCell) FreeCell();
    state_.staticInfoCell.reset();
}

// ---- card inventory ----

std::int32_t ReferenceModel::QueryCardCount(int type) {
    std::int32_t count = 0;
    Transient(kDriverModules[type], std::string(kTypeNames[type]) + "GetCardNumber", [&] {
        ++world_.countCalls[type];
        count = world_.driverCount[type];
        return ZT_OK;
    });
    return count;
}

std::int32_t ReferenceModel::LookupCardCount(int type) {
    if (state_.ready) return state_.cardCount[type];
    if (state_.countCell[type]) return *state_.countCell[type];
    if (!Allocate()) return 0;
    state_.countCell[type] = QueryCardCount(type);
    return *state_.countCell[type];
}

Description ReferenceModel::QueryStaticMemInfo() {
    Description info;
    Service& service = world_.service;
    const std::int32_t status = Transient(kServiceModule, kServiceFnNames[kGetStatic], [&] {
        info.word0 = service.word0;
        info.word1 = service.word1;
        return Mapped(CallService(kGetStatic), ZT_ALLOCATE_DEVICE_MEMORY_ERROR);
    });
    info.valid = status == ZT_OK ? 1 : 0;
    return info;
}

void ReferenceModel::TakeSnapshot() {
    for (int type = 0; type < kTypes; ++type) {
        state_.cardCount[type] =
            state_.countCell[type] ? *state_.countCell[type] : QueryCardCount(type);
    }
    state_.staticInfo = state_.staticInfoCell ? *state_.staticInfoCell : QueryStaticMemInfo();
    ProcessDetach();  // every cell goes, exactly as at detach
    state_.ready = true;
}

// ---- the exported functions ----

const char* ReferenceModel::GetErrorString(std::int32_t status) const {
    const std::int64_t magnitude = status < 0 ? -static_cast<std::int64_t>(status) : status;
    return magnitude <= 30 ? kStatusNames[magnitude] : "ZT_UNKNOWN_STATUS";
}

std::int32_t ReferenceModel::OpenDriver(std::int32_t cardType) {
    if (!IsType(cardType)) return ZT_PARAMETER_OUT_OF_BOUND;
    if (!state_.ready) TakeSnapshot();
    return Load(kDriverModules[cardType]) ? ZT_OK : ZT_OPEN_DRIVER_FAILED;
}

std::int32_t ReferenceModel::CloseDriver(std::int32_t cardType) {
    if (!IsType(cardType)) return ZT_PARAMETER_OUT_OF_BOUND;
    Release(kDriverModules[cardType]);
    return ZT_OK;
}

std::int32_t ReferenceModel::GetFuncAddr(std::int32_t cardType, const char* name, void** entry,
                                         std::uint8_t useTypeName, std::uint8_t typeNameFirst) {
    if (!IsType(cardType)) return ZT_PARAMETER_OUT_OF_BOUND;
    if (name == nullptr || entry == nullptr) return ZT_PARAMETER_INVALID;
    const Module& module = ModuleOf(kDriverModules[cardType]);
    if (module.references == 0) return ZT_OPEN_DRIVER_FAILED;
    std::string composed = name;
    if (useTypeName != 0) {
        composed = typeNameFirst != 0 ? kTypeNames[cardType] + composed
                                      : composed + kTypeNames[cardType];
    }
    if (composed.size() > kLongestEntryName) {
        *entry = nullptr;  // does not fit: refused without a lookup
        return ZT_NOT_SUPPORT_INTERFACE;
    }
    void* address = nullptr;
    IfLoaded(kDriverModules[cardType], composed, [&] {
        address = ModuleOf(kDriverModules[cardType]).exports.at(composed);
        return ZT_OK;
    });
    *entry = address;
    return address != nullptr ? ZT_OK : ZT_NOT_SUPPORT_INTERFACE;
}

std::int32_t ReferenceModel::GetCardNumber(std::int32_t cardType, std::int32_t* count) {
    if (!IsType(cardType)) return ZT_PARAMETER_OUT_OF_BOUND;
    if (count == nullptr) return ZT_PARAMETER_INVALID;
    *count = LookupCardCount(cardType);
    return ZT_OK;
}

std::int32_t ReferenceModel::GetTypeFromIndex(std::int32_t cardIndex, std::int32_t* cardType,
                                              std::int32_t* indexInType) {
    if (cardType == nullptr || indexInType == nullptr) return ZT_PARAMETER_INVALID;
    if (!Allocate()) {
        world_.messages.push_back("Error|ZTDevGetTypeFromIndex");
        return ZT_NOT_ENOUGH_SYSTEM_MEMORY;
    }
    std::int32_t counts[kTypes];
    for (int type = 0; type < kTypes; ++type) counts[type] = LookupCardCount(type);
    std::int32_t status = ZT_NO_CARD_FOUND;
    std::int64_t total = 0;
    for (int type = 0; type < kTypes; ++type) {
        const std::int64_t before = total;
        total += counts[type];
        if (cardIndex <= total) {
            // Found after the types before it were passed over, so the position lies between
            // cardIndex (first type) and the type's count: it always fits 32 bits.
            *indexInType = static_cast<std::int32_t>(cardIndex - before);
            *cardType = type;
            status = ZT_OK;
            break;
        }
    }
    FreeCell();
    return status;
}

std::int32_t ReferenceModel::AllocDynamicMem(void* block) {
    if (block == nullptr) return ZT_PARAMETER_INVALID;
    return Transient(kServiceModule, kServiceFnNames[kDynAlloc], [&] {
        world_.service.lastBlock = block;
        return Mapped(CallService(kDynAlloc));
    });
}

std::int32_t ReferenceModel::FreeDynamicMem(void* block) {
    if (block == nullptr) return ZT_PARAMETER_INVALID;
    return Transient(kServiceModule, kServiceFnNames[kDynFree], [&] {
        world_.service.lastBlock = block;
        return Mapped(CallService(kDynFree));
    });
}

std::int32_t ReferenceModel::GetStaticMem(std::uint32_t* word0, std::uint32_t* word1) {
    if (word0 == nullptr || word1 == nullptr) return ZT_PARAMETER_INVALID;
    const Description* info = &state_.staticInfo;
    if (!state_.ready) {
        if (!state_.staticInfoCell) {
            if (!Allocate()) {
                world_.messages.push_back("Error|ZTDevGetStaticMem");
                return ZT_NOT_ENOUGH_SYSTEM_MEMORY;
            }
            state_.staticInfoCell = QueryStaticMemInfo();
        }
        info = &*state_.staticInfoCell;
    }
    *word0 = info->word0;
    *word1 = info->word1;
    return info->valid != 0 ? ZT_OK : ZT_ALLOCATE_DEVICE_MEMORY_ERROR;
}

std::int32_t ReferenceModel::SetStaticMem(std::uint32_t setting) {
    return Transient(kServiceModule, kServiceFnNames[kSetStatic], [&] {
        world_.service.lastSetting = setting;
        if (CallService(kSetStatic) == 0) return ZT_INTERNAL_ERROR;
        state_.ready = false;
        if (state_.staticInfoCell) FreeCell();
        state_.staticInfoCell.reset();
        return ZT_OK;
    });
}

std::int32_t ReferenceModel::StaticMemLock(StaticMemLockBlock* block) {
    if (block == nullptr) return ZT_PARAMETER_INVALID;
    if (block->request == 0) {
        block->lockedAddress = nullptr;
        block->lockExtra = nullptr;
        return ZT_OK;
    }
    return IfLoaded(kServiceModule, kServiceFnNames[kLock], [&] {
        Service& service = world_.service;
        service.lastBlock = block;
        if (service.lockWrites) {
            block->allocated = service.lockAllocated;
            block->lockedAddress = service.lockAddress;
            block->lockExtra = service.lockExtra;
        }
        CallService(kLock);  // its answer carries no meaning
        if (block->allocated == 0) return ZT_ALLOCATE_DEVICE_MEMORY_ERROR;
        if (block->lockedAddress == nullptr) return ZT_LOCK_DEVICE_MEMORY_ERROR;
        return ZT_OK;
    });
}

std::int32_t ReferenceModel::StaticMemUnlock(StaticMemLockBlock* block) {
    if (block == nullptr) return ZT_PARAMETER_INVALID;
    return IfLoaded(kServiceModule, kServiceFnNames[kUnlock], [&] {
        world_.service.lastBlock = block;
        return Mapped(CallService(kUnlock));
    });
}

std::int32_t ReferenceModel::FillStaticMem(std::uint32_t first, std::uint32_t second,
                                           std::uint8_t fillValue) {
    return IfLoaded(kServiceModule, kServiceFnNames[kFill], [&] {
        world_.service.lastFill = {first, second, fillValue};
        return Mapped(CallService(kFill));
    });
}

}  // namespace ztdev::model
