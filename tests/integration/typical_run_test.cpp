// The typical run of an application, end to end, on the real modules (module set "complete"):
// count before any open, open, find a driver function and call it, map card indexes, lock
// static memory, close.
#include <gtest/gtest.h>

#include <cstdint>

#include "integration_test.h"
#include "module_probe.h"
#include "ztdev.h"

namespace ztdev::integration {
namespace {

using TypicalRunTest = IntegrationTest;

TEST_F(TypicalRunTest, CountOpenFindMapLockClose) {
    const std::int32_t counts[kCardTypes] = {2, 1, 0, 3, 0};
    for (int type = 0; type < kCardTypes; ++type) Recorder().cardCount[type] = counts[type];
    Recorder().staticWord0 = 0x100000;
    Recorder().staticWord1 = 0x4000;

    // 1. The library was loaded with this program: nothing is counted or loaded yet.
    for (int type = 0; type < kCardTypes; ++type) EXPECT_EQ(Recorder().driver[type].loads, 0);

    // 2. Counting type 0 loads its driver, asks it, and releases it again.
    std::int32_t n = -1;
    ASSERT_EQ(ZTDevGetCardNumber(0, &n), ZT_OK);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(Recorder().countCalls[0], 1);
    EXPECT_FALSE(IsLoaded(kDriverFiles[0]));

    // 3. The first open takes the snapshot: type 0 from its cell, the others asked once, the
    //    description asked of the service; then the driver stays loaded.
    ASSERT_EQ(ZTDevOpenDriver(0), ZT_OK);
    for (int type = 0; type < kCardTypes; ++type) {
        EXPECT_EQ(Recorder().countCalls[type], 1) << kTypeNames[type];
        EXPECT_EQ(IsLoaded(kDriverFiles[type]), type == 0) << kTypeNames[type];
    }
    EXPECT_EQ(Recorder().calls[ZTFIX_GET_STATIC_MEM], 1);
    EXPECT_FALSE(IsLoaded(kServiceFile));

    // 4. A driver function, found with the type name in front, called through its address.
    void* f = nullptr;
    ASSERT_EQ(ZTDevGetFuncAddr(0, "Identify", &f, 1, 1), ZT_OK);
    EXPECT_EQ(AsFunction<std::int32_t()>(f)(), ZTFIX_IDENTIFY_TYPE_FIRST + 0);

    // 5. Card indexes come from the snapshot without touching any module.
    const ZtfixRecorder before = Recorder();
    struct {
        std::int32_t cardIndex, type, indexInType;
    } const cards[] = {{1, 0, 1}, {2, 0, 2}, {3, 1, 1}, {4, 3, 1}, {6, 3, 3}};
    for (const auto& card : cards) {
        std::int32_t type = -1;
        std::int32_t index = -1;
        ASSERT_EQ(ZTDevGetTypeFromIndex(card.cardIndex, &type, &index), ZT_OK) << card.cardIndex;
        EXPECT_EQ(type, card.type) << card.cardIndex;
        EXPECT_EQ(index, card.indexInType) << card.cardIndex;
    }
    std::int32_t type = -1;
    std::int32_t index = -1;
    EXPECT_EQ(ZTDevGetTypeFromIndex(7, &type, &index), ZT_NO_CARD_FOUND);
    std::uint32_t word0 = 0;
    std::uint32_t word1 = 0;
    EXPECT_EQ(ZTDevGetStaticMem(&word0, &word1), ZT_OK);
    EXPECT_EQ(word0, 0x100000u);
    EXPECT_EQ(word1, 0x4000u);
    for (int t = 0; t < kCardTypes; ++t) {
        EXPECT_EQ(Recorder().driver[t].loads, before.driver[t].loads) << kTypeNames[t];
        EXPECT_EQ(Recorder().countCalls[t], before.countCalls[t]) << kTypeNames[t];
    }
    EXPECT_EQ(Recorder().service.loads, before.service.loads);

    // 6. The lock needs the service loaded by some other part of the application.
    StaticMemLockBlock block = {};
    block.request = 1;
    EXPECT_EQ(ZTDevStaticMemLock(&block), ZT_OPEN_DRIVER_FAILED);
    {
        ModuleHold service(kServiceFile);
        ASSERT_TRUE(service.held());
        ASSERT_EQ(ZTDevStaticMemLock(&block), ZT_OK);
        EXPECT_EQ(block.lockedAddress, Recorder().lockAddress);
        EXPECT_EQ(block.lockExtra, Recorder().lockExtra);
        EXPECT_EQ(ZTDevStaticMemUnlock(&block), ZT_OK);
    }

    // 7. Closing drops the open's reference: the driver leaves the process.
    EXPECT_EQ(ZTDevCloseDriver(0), ZT_OK);
    EXPECT_FALSE(IsLoaded(kDriverFiles[0]));
    EXPECT_EQ(Recorder().driver[0].unloads, Recorder().driver[0].loads);
}

}  // namespace
}  // namespace ztdev::integration
