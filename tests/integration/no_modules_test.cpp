// No driver and no memory service anywhere on the search path (module set "empty").
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "integration_test.h"
#include "module_probe.h"
#include "ztdev.h"

namespace ztdev::integration {
namespace {

using NoModulesTest = IntegrationTest;

TEST_F(NoModulesTest, EveryCardTypeCountsZeroAndFailsToOpen) {
    std::int32_t type = -1;
    std::int32_t index = -1;
    EXPECT_EQ(ZTDevGetTypeFromIndex(0, &type, &index), ZT_OK);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(ZTDevGetTypeFromIndex(1, &type, &index), ZT_NO_CARD_FOUND);
    for (int t = 0; t < kCardTypes; ++t) {
        SCOPED_TRACE(kDriverFiles[t]);
        std::int32_t count = -1;
        EXPECT_EQ(ZTDevGetCardNumber(t, &count), ZT_OK);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(ZTDevOpenDriver(t), ZT_OPEN_DRIVER_FAILED);
        EXPECT_EQ(ZTDevCloseDriver(t), ZT_OK);
    }
}

TEST_F(NoModulesTest, MemoryOperationsReportTheMissingService) {
    unsigned char block[16];
    std::memset(block, 0x3C, sizeof block);
    EXPECT_EQ(ZTDevAllocDynamicMem(block), ZT_OPEN_DRIVER_FAILED);
    EXPECT_EQ(ZTDevFreeDynamicMem(block), ZT_OPEN_DRIVER_FAILED);
    for (unsigned char b : block) ASSERT_EQ(b, 0x3C);

    std::uint32_t word0 = 77;
    std::uint32_t word1 = 88;
    EXPECT_EQ(ZTDevGetStaticMem(&word0, &word1), ZT_ALLOCATE_DEVICE_MEMORY_ERROR);
    EXPECT_EQ(word0, 0u);
    EXPECT_EQ(word1, 0u);
    EXPECT_EQ(ZTDevSetStaticMem(1), ZT_OPEN_DRIVER_FAILED);

    StaticMemLockBlock lock;
    std::memset(&lock, 0x6B, sizeof lock);
    const StaticMemLockBlock untouched = lock;
    EXPECT_EQ(ZTDevStaticMemLock(&lock), ZT_OPEN_DRIVER_FAILED);
    EXPECT_EQ(ZTDevStaticMemUnlock(&lock), ZT_OPEN_DRIVER_FAILED);
    EXPECT_EQ(std::memcmp(&lock, &untouched, sizeof lock), 0);
    EXPECT_EQ(ZTDevFillStaticMem(1, 2, 3), ZT_OPEN_DRIVER_FAILED);

    // An empty request needs no service at all.
    lock.request = 0;
    EXPECT_EQ(ZTDevStaticMemLock(&lock), ZT_OK);
    EXPECT_EQ(lock.lockedAddress, nullptr);
    EXPECT_EQ(lock.lockExtra, nullptr);
    EXPECT_EQ(lock.allocated, untouched.allocated);
}

}  // namespace
}  // namespace ztdev::integration
