// Driver modules and a memory service for the fake platform: real functions that the library
// calls through the addresses it looks up, answering what a test configures and counting calls.
// The test side spells the module and function names out itself, independently of the library.
#pragma once

#include <cstdint>
#include <string>

#include "ztdev.h"

namespace ztdev::fake {

constexpr int kDriverTypes = 5;
extern const char* const kDriverTypeNames[kDriverTypes];    // "ZT1A", ...
extern const char* const kDriverModuleNames[kDriverTypes];  // "ZT1Ad32.dll", ...
constexpr const char kServiceModule[] = "Rvxmemsv.dll";

// What each fake driver's count function answers, and how often it was called.
struct DriverControl {
    std::int32_t count[kDriverTypes] = {};
    int countCalls[kDriverTypes] = {};
};
DriverControl& Drivers();

// Installs the type's driver module with its count function "<type>GetCardNumber" answering
// `count`. Without the count function when withCountFunction is false.
void InstallDriver(int type, std::int32_t count, bool withCountFunction = true);

enum class ServiceFunction {
    DynamicMemAlloc,
    DynamicMemFree,
    GetStaticMem,
    SetStaticMem,
    StaticMemLock,
    StaticMemUnlock,
    FillStaticMem,
    Count
};
constexpr int kServiceFunctions = static_cast<int>(ServiceFunction::Count);
extern const char* const kServiceFunctionNames[kServiceFunctions];  // "RvxDynamicMemAlloc", ...

struct ServiceControl {
    std::int32_t answer[kServiceFunctions] = {1, 1, 1, 1, 1, 1, 1};  // nonzero = success
    int calls[kServiceFunctions] = {};
    // RvxGetStaticMem writes these words (also when it answers 0).
    std::uint32_t word0 = 0x1000;
    std::uint32_t word1 = 0x2000;
    // RvxStaticMemLock writes these into the block.
    std::uint32_t lockAllocated = 1;
    void* lockAddress = reinterpret_cast<void*>(0x5000);
    void* lockExtra = reinterpret_cast<void*>(0x6000);
    bool lockWrites = true;  // false: the lock leaves the block as it found it
    // Arguments of the most recent calls.
    void* lastBlock = nullptr;
    std::uint32_t lastSetting = 0;
    std::uint32_t lastFill[3] = {};  // first, second, and the whole 32-bit third argument
};
ServiceControl& Service();

// Installs "Rvxmemsv.dll" with all seven functions.
void InstallService();

// Resets the fake platform and the controls above.
void ResetAll();

}  // namespace ztdev::fake
