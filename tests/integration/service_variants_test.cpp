// A memory service that lacks one function (named by ZTDEV_MISSING_FUNCTION; module set
// "service-without-<function>"): the operation that needs it reports -5, every other one works,
// and the transient ones leave the service unloaded as before.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "integration_test.h"
#include "module_probe.h"
#include "ztdev.h"

namespace ztdev::integration {
namespace {

std::string MissingFunction() {
    const char* name = std::getenv("ZTDEV_MISSING_FUNCTION");
    return name != nullptr ? name : "";
}

struct Operation {
    const char* function;
    bool transient;                  // false: used only while the test holds the service
    std::function<std::int32_t()> run;
    std::int32_t whenMissing;        // the status when `function` is missing
};

using ServiceVariantTest = IntegrationTest;

TEST_F(ServiceVariantTest, OnlyTheOperationNeedingTheMissingFunctionFails) {
    const std::string missing = MissingFunction();
    unsigned char dynamicBlock[32] = {};
    StaticMemLockBlock lockBlock;
    std::memset(&lockBlock, 0x4D, sizeof lockBlock);
    std::uint32_t word0 = 99;
    std::uint32_t word1 = 99;

    // In this order: the description is asked for while nothing is remembered yet.
    const Operation operations[] = {
        {"RvxGetStaticMem", true, [&] { return ZTDevGetStaticMem(&word0, &word1); },
         ZT_ALLOCATE_DEVICE_MEMORY_ERROR},
        {"RvxDynamicMemAlloc", true, [&] { return ZTDevAllocDynamicMem(dynamicBlock); },
         ZT_NOT_SUPPORT_INTERFACE},
        {"RvxDynamicMemFree", true, [&] { return ZTDevFreeDynamicMem(dynamicBlock); },
         ZT_NOT_SUPPORT_INTERFACE},
        {"RvxSetStaticMem", true, [&] { return ZTDevSetStaticMem(6); }, ZT_NOT_SUPPORT_INTERFACE},
        {"RvxStaticMemLock", false, [&] { return ZTDevStaticMemLock(&lockBlock); },
         ZT_NOT_SUPPORT_INTERFACE},
        {"RvxStaticMemUnlock", false, [&] { return ZTDevStaticMemUnlock(&lockBlock); },
         ZT_NOT_SUPPORT_INTERFACE},
        {"RvxFillStaticMem", false, [&] { return ZTDevFillStaticMem(1, 2, 3); },
         ZT_NOT_SUPPORT_INTERFACE},
    };
    bool known = false;
    for (const Operation& operation : operations) known = known || missing == operation.function;
    ASSERT_TRUE(known) << "ZTDEV_MISSING_FUNCTION names no service function: " << missing;

    int transientLoads = 0;
    for (const Operation& operation : operations) {
        SCOPED_TRACE(operation.function);
        const bool isMissing = missing == operation.function;
        if (operation.transient) {
            EXPECT_EQ(operation.run(), isMissing ? operation.whenMissing : ZT_OK);
            ++transientLoads;
            EXPECT_FALSE(IsLoaded(kServiceFile));
            EXPECT_EQ(Recorder().service.unloads, transientLoads);
        } else {
            ModuleHold hold(kServiceFile);
            ASSERT_TRUE(hold.held());
            const StaticMemLockBlock before = lockBlock;
            EXPECT_EQ(operation.run(), isMissing ? operation.whenMissing : ZT_OK);
            if (isMissing) {
                EXPECT_EQ(std::memcmp(&lockBlock, &before, sizeof lockBlock), 0);
            }
        }
    }

    // Without the query, the description reads as zeros; with it, as the service gave it.
    const bool queryMissing = missing == "RvxGetStaticMem";
    EXPECT_EQ(word0, queryMissing ? 0u : Recorder().staticWord0);
    EXPECT_EQ(word1, queryMissing ? 0u : Recorder().staticWord1);
}

}  // namespace
}  // namespace ztdev::integration
