// The card inventory on the real driver modules: counts come from the drivers' count entry
// points, each driver is asked once per invalidation, and a counted driver leaves the process
// again unless it is held open.
#include <gtest/gtest.h>

#include <cstdint>

#include "integration_test.h"
#include "lazy_state.h"
#include "module_probe.h"
#include "ztdev.h"

namespace ztdev::integration {
namespace {

class CardInventoryTest : public IntegrationTest {
protected:
    void SetUp() override {
        IntegrationTest::SetUp();
        ReturnToLazyState();
        SetCounts({2, 3, 0, 0, 0});
    }

    static void SetCounts(std::initializer_list<std::int32_t> counts) {
        int type = 0;
        for (std::int32_t count : counts) Recorder().cardCount[type++] = count;
    }

    static std::int32_t Count(int type) {
        std::int32_t count = -1;
        EXPECT_EQ(ZTDevGetCardNumber(type, &count), ZT_OK);
        return count;
    }
};

TEST_F(CardInventoryTest, CountsComeFromTheDriversAndTheDriversLeaveAgain) {
    SetCounts({7, 0, 123456, 1, 2});
    const std::int32_t expected[kCardTypes] = {7, 0, 123456, 1, 2};
    for (int type = 0; type < kCardTypes; ++type) {
        SCOPED_TRACE(kTypeNames[type]);
        EXPECT_EQ(Count(type), expected[type]);
        EXPECT_EQ(Recorder().countCalls[type], 1);
        EXPECT_FALSE(IsLoaded(kDriverFiles[type]));
        EXPECT_EQ(Recorder().driver[type].loads, 1);
        EXPECT_EQ(Recorder().driver[type].unloads, 1);
    }
}

TEST_F(CardInventoryTest, CountingADriverThatIsHeldOpenLeavesItOpen) {
    ModuleHold hold(kDriverFiles[1]);
    ASSERT_TRUE(hold.held());
    EXPECT_EQ(Count(1), 3);
    EXPECT_TRUE(IsLoaded(kDriverFiles[1]));
    hold.Release();
    EXPECT_FALSE(IsLoaded(kDriverFiles[1]));
}

TEST_F(CardInventoryTest, EachDriverIsAskedOncePerInvalidation) {
    EXPECT_EQ(Count(0), 2);
    EXPECT_EQ(Count(0), 2);
    EXPECT_EQ(Recorder().countCalls[0], 1);

    // The snapshot reuses the type-0 cell and asks every other driver once.
    ASSERT_EQ(ZTDevOpenDriver(1), ZT_OK);
    const std::int32_t once[kCardTypes] = {1, 1, 1, 1, 1};
    for (int type = 0; type < kCardTypes; ++type) {
        EXPECT_EQ(Recorder().countCalls[type], once[type]) << kTypeNames[type];
    }
    EXPECT_EQ(Recorder().calls[ZTFIX_GET_STATIC_MEM], 1);

    // From the snapshot: no driver is asked or loaded, and closing changes no count.
    SetCounts({9, 9, 9, 9, 9});
    const ZtfixRecorder before = Recorder();
    EXPECT_EQ(Count(0), 2);
    EXPECT_EQ(Count(4), 0);
    std::int32_t type = -1;
    std::int32_t index = -1;
    EXPECT_EQ(ZTDevGetTypeFromIndex(4, &type, &index), ZT_OK);
    EXPECT_EQ(ZTDevCloseDriver(1), ZT_OK);
    EXPECT_EQ(Count(1), 3);
    for (int t = 0; t < kCardTypes; ++t) {
        EXPECT_EQ(Recorder().countCalls[t], before.countCalls[t]) << kTypeNames[t];
        EXPECT_EQ(Recorder().driver[t].loads, before.driver[t].loads) << kTypeNames[t];
    }

    // A successful setting change invalidates: the drivers are asked again, once each.
    ASSERT_EQ(ZTDevSetStaticMem(5), ZT_OK);
    EXPECT_EQ(Count(0), 9);
    EXPECT_EQ(Count(0), 9);
    EXPECT_EQ(Recorder().countCalls[0], 2);
    EXPECT_EQ(Recorder().countCalls[1], 1);
}

TEST_F(CardInventoryTest, FailedSettingChangeKeepsTheSnapshot) {
    ASSERT_EQ(ZTDevOpenDriver(0), ZT_OK);
    ZTDevCloseDriver(0);
    SetCounts({5, 5, 5, 5, 5});
    Recorder().answer[ZTFIX_SET_STATIC_MEM] = 0;
    EXPECT_EQ(ZTDevSetStaticMem(1), ZT_INTERNAL_ERROR);
    EXPECT_EQ(Count(0), 2);
    EXPECT_EQ(Recorder().countCalls[0], 1);
}

TEST_F(CardInventoryTest, CardIndexesAcrossTheRealDrivers) {
    struct {
        std::int32_t cardIndex;
        std::int32_t status, type, indexInType;
    } const cases[] = {
        {1, ZT_OK, 0, 1}, {2, ZT_OK, 0, 2}, {3, ZT_OK, 1, 1},
        {5, ZT_OK, 1, 3}, {0, ZT_OK, 0, 0}, {6, ZT_NO_CARD_FOUND, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cardIndex);
        std::int32_t type = -1;
        std::int32_t index = -1;
        EXPECT_EQ(ZTDevGetTypeFromIndex(c.cardIndex, &type, &index), c.status);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(index, c.indexInType);
    }
    // Asked before any open: each driver once, remembered in its cell, and gone again.
    for (int t = 0; t < kCardTypes; ++t) EXPECT_EQ(Recorder().countCalls[t], 1);
}

}  // namespace
}  // namespace ztdev::integration
