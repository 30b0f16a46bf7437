// Drivers that are missing, or present without their count entry point (module set "sparse":
// the type-0 driver, the type-1 driver without ZT2AGetCardNumber, no other driver, and the
// memory service).
#include <gtest/gtest.h>

#include <cstdint>

#include "integration_test.h"
#include "lazy_state.h"
#include "module_probe.h"
#include "ztdev.h"

namespace ztdev::integration {
namespace {

class SparseModulesTest : public IntegrationTest {
protected:
    void SetUp() override {
        IntegrationTest::SetUp();
        ReturnToLazyState();
        Recorder().cardCount[0] = 4;
        Recorder().cardCount[1] = 6;  // never asked: the driver has no count entry point
    }
};

void* const kUntouched = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0xBEEF));

TEST_F(SparseModulesTest, MissingDriverFailsToOpenAndLeavesNothingBehind) {
    for (int type : {2, 3, 4}) {
        SCOPED_TRACE(kDriverFiles[type]);
        EXPECT_EQ(ZTDevOpenDriver(type), ZT_OPEN_DRIVER_FAILED);
        EXPECT_FALSE(IsLoaded(kDriverFiles[type]));
        void* entry = kUntouched;
        EXPECT_EQ(ZTDevGetFuncAddr(type, "Identify", &entry, 0, 0), ZT_OPEN_DRIVER_FAILED);
        EXPECT_EQ(entry, kUntouched);
        EXPECT_EQ(ZTDevCloseDriver(type), ZT_OK);
    }
    // The failed open took the snapshot all the same, with the missing types at 0.
    EXPECT_EQ(Recorder().countCalls[0], 1);
    std::int32_t count = -1;
    for (int type = 0; type < kCardTypes; ++type) {
        EXPECT_EQ(ZTDevGetCardNumber(type, &count), ZT_OK);
        EXPECT_EQ(count, type == 0 ? 4 : 0) << kTypeNames[type];
    }
    EXPECT_EQ(Recorder().countCalls[0], 1);
}

TEST_F(SparseModulesTest, DriverWithoutCountEntryPointCountsNoCards) {
    std::int32_t count = -1;
    EXPECT_EQ(ZTDevGetCardNumber(1, &count), ZT_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(Recorder().countCalls[1], 0);
    // Loaded for the attempt and released again: the count is as it was.
    EXPECT_EQ(Recorder().driver[1].loads, 1);
    EXPECT_EQ(Recorder().driver[1].unloads, 1);

    std::int32_t type = -1;
    std::int32_t index = -1;
    EXPECT_EQ(ZTDevGetTypeFromIndex(4, &type, &index), ZT_OK);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(index, 4);
    EXPECT_EQ(ZTDevGetTypeFromIndex(5, &type, &index), ZT_NO_CARD_FOUND);
}

TEST_F(SparseModulesTest, CountAttemptOnAHeldDriverWithoutEntryPointKeepsItsReference) {
    ModuleHold hold(kDriverFiles[1]);
    ASSERT_TRUE(hold.held());
    std::int32_t count = -1;
    EXPECT_EQ(ZTDevGetCardNumber(1, &count), ZT_OK);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(IsLoaded(kDriverFiles[1]));
    hold.Release();
    EXPECT_FALSE(IsLoaded(kDriverFiles[1]));
}

TEST_F(SparseModulesTest, DriverWithoutCountEntryPointStillOpens) {
    ASSERT_EQ(ZTDevOpenDriver(1), ZT_OK);
    void* entry = kUntouched;
    EXPECT_EQ(ZTDevGetFuncAddr(1, "GetCardNumber", &entry, 1, 1), ZT_NOT_SUPPORT_INTERFACE);
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(ZTDevGetFuncAddr(1, "Identify", &entry, 1, 1), ZT_OK);
    EXPECT_EQ(AsFunction<std::int32_t()>(entry)(), ZTFIX_IDENTIFY_TYPE_FIRST + 1);
    EXPECT_EQ(ZTDevCloseDriver(1), ZT_OK);
}

}  // namespace
}  // namespace ztdev::integration
