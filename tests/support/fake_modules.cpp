/*
 * Provides the functions behind the fake driver modules and memory service. A call counts itself
 * in gDrivers or gService, stores arguments or writes configured results there, and returns the
 * answer the test has set. InstallDriver and InstallService put the addresses of these functions
 * into the fake platform's export tables, where the library's lookups find them. Tests reach the
 * same two objects through Drivers() and Service().
 */
#include "fake_modules.h"

#include "fake_platform.h"

namespace ztdev::fake {

const char* const kDriverTypeNames[kDriverTypes] = {"ZT1A", "ZT2A", "ZT2B", "MQ505", "MQ5Box"};
const char* const kDriverModuleNames[kDriverTypes] = {"ZT1Ad32.dll", "ZT2Ad32.dll",
                                                      "ZT2Bd32.dll", "MQ505d32.dll",
                                                      "MQ5Box.dll"};
// Same order as ServiceFunction: InstallService pairs names with functions by position.
const char* const kServiceFunctionNames[kServiceFunctions] = {
    "RvxDynamicMemAlloc", "RvxDynamicMemFree",  "RvxGetStaticMem", "RvxSetStaticMem",
    "RvxStaticMemLock",   "RvxStaticMemUnlock", "RvxFillStaticMem"};

namespace {

DriverControl gDrivers;
ServiceControl gService;

// A count function takes no argument that tells which driver was called, so each type gets its own
// instantiation, with its slot fixed at compile time.
template <int Type>
std::int32_t CountFunction() {
    ++gDrivers.countCalls[Type];
    return gDrivers.count[Type];
}

std::int32_t (*const kCountFunctions[kDriverTypes])() = {
    CountFunction<0>, CountFunction<1>, CountFunction<2>, CountFunction<3>, CountFunction<4>};

// The answer is read at the time of the call, so a test can change it after installing the module.
std::int32_t Answer(ServiceFunction function) {
    ++gService.calls[static_cast<int>(function)];
    return gService.answer[static_cast<int>(function)];
}

std::int32_t DynamicMemAlloc(void* block) {
    gService.lastBlock = block;
    return Answer(ServiceFunction::DynamicMemAlloc);
}
std::int32_t DynamicMemFree(void* block) {
    gService.lastBlock = block;
    return Answer(ServiceFunction::DynamicMemFree);
}
std::int32_t GetStaticMem(std::uint32_t* word0, std::uint32_t* word1) {
    *word0 = gService.word0;
    *word1 = gService.word1;
    return Answer(ServiceFunction::GetStaticMem);
}
std::int32_t SetStaticMem(std::uint32_t setting) {
    gService.lastSetting = setting;
    return Answer(ServiceFunction::SetStaticMem);
}
// With lockWrites false the block stays untouched while the answer may still report success.
std::int32_t StaticMemLock(StaticMemLockBlock* block) {
    gService.lastBlock = block;
    if (gService.lockWrites) {
        block->allocated = gService.lockAllocated;
        block->lockedAddress = gService.lockAddress;
        block->lockExtra = gService.lockExtra;
    }
    return Answer(ServiceFunction::StaticMemLock);
}
std::int32_t StaticMemUnlock(StaticMemLockBlock* block) {
    gService.lastBlock = block;
    return Answer(ServiceFunction::StaticMemUnlock);
}
// Declared with a full 32-bit third argument, so a test sees exactly what the library passed.
std::int32_t FillStaticMem(std::uint32_t first, std::uint32_t second, std::uint32_t value) {
    gService.lastFill[0] = first;
    gService.lastFill[1] = second;
    gService.lastFill[2] = value;
    return Answer(ServiceFunction::FillStaticMem);
}

template <class F>
void* Address(F* function) {
    return reinterpret_cast<void*>(function);
}

}  // namespace

DriverControl& Drivers() { return gDrivers; }
ServiceControl& Service() { return gService; }

// `type` indexes the tables unchecked and must be 0 to 4. Type 1 gives "ZT2Ad32.dll" with the
// export "ZT2AGetCardNumber".
void InstallDriver(int type, std::int32_t count, bool withCountFunction) {
    // Stored even without the count function, so only the missing export decides that case.
    gDrivers.count[type] = count;
    std::map<std::string, void*> exports;
    if (withCountFunction) {
        exports[std::string(kDriverTypeNames[type]) + "GetCardNumber"] =
            Address(kCountFunctions[type]);
    }
    Install(kDriverModuleNames[type], exports);
}

void InstallService() {
    Install(kServiceModule, {
                                {kServiceFunctionNames[0], Address(DynamicMemAlloc)},
                                {kServiceFunctionNames[1], Address(DynamicMemFree)},
                                {kServiceFunctionNames[2], Address(GetStaticMem)},
                                {kServiceFunctionNames[3], Address(SetStaticMem)},
                                {kServiceFunctionNames[4], Address(StaticMemLock)},
                                {kServiceFunctionNames[5], Address(StaticMemUnlock)},
                                {kServiceFunctionNames[6], Address(FillStaticMem)},
                            });
}

// The service answers go back to 1 (success), the driver counts to 0.
void ResetAll() {
    Reset();
    gDrivers = DriverControl{};
    gService = ServiceControl{};
}

}  // namespace ztdev::fake
