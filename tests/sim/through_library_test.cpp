// The simulated kit through ztdev: the service's state outlives its unload after every
// transient call, and lock and fill reach it while a driver holds it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim_modules.h"
#include "ztdev.h"
#include "ztdev_sim_kit.h"

using namespace ztsim_test;

namespace {

TEST(ThroughLibrary, ServiceStateOutlivesTheServicesUnload) {
    // The checks after each call mean something only if nothing held the service beforehand.
    ASSERT_FALSE(IsLoaded("Rvxmemsv.dll"));
    ASSERT_EQ(ZTDevSetStaticMem(8192), ZT_OK);
    EXPECT_FALSE(IsLoaded("Rvxmemsv.dll")) << "the service is not pinned";
    uint32_t size = 0, changes = 0;
    ASSERT_EQ(ZTDevGetStaticMem(&size, &changes), ZT_OK);
    EXPECT_EQ(size, 8192u);
    ASSERT_EQ(ZTDevSetStaticMem(16384), ZT_OK);
    uint32_t laterChanges = 0;
    ASSERT_EQ(ZTDevGetStaticMem(&size, &laterChanges), ZT_OK);
    EXPECT_EQ(size, 16384u);
    // The count goes up by exactly one although the service was unloaded between the two settings,
    // so a reload does not start it again.
    EXPECT_EQ(laterChanges, changes + 1);

    ZtSimDynamicBlock block = {256, 0, nullptr};
    ASSERT_EQ(ZTDevAllocDynamicMem(&block), ZT_OK);
    ASSERT_NE(block.address, nullptr);
    // Writes the whole block after the call that allocated it has let the service go: the memory
    // must stay valid without the module.
    std::memset(block.address, 1, 256);
    EXPECT_FALSE(IsLoaded("Rvxmemsv.dll"));
    EXPECT_EQ(ZTDevFreeDynamicMem(&block), ZT_OK) << "the block is still known after unload";
    EXPECT_EQ(ZTDevFreeDynamicMem(&block), ZT_INTERNAL_ERROR);
}

TEST(ThroughLibrary, LockAndFillWorkWhileADriverIsOpen) {
    StaticMemLockBlock block;
    std::memset(&block, 0, sizeof block);
    block.request = 4096;
    ASSERT_EQ(ZTDevSetStaticMem(4096), ZT_OK);
    // Setting the size works with no driver open, but lock and fill do not: they need a service
    // that an open driver already holds.
    EXPECT_EQ(ZTDevStaticMemLock(&block), ZT_OPEN_DRIVER_FAILED);
    EXPECT_EQ(ZTDevFillStaticMem(0, 1, 0), ZT_OPEN_DRIVER_FAILED);

    ASSERT_EQ(ZTDevOpenDriver(ZT_CARD_TYPE_ZT2B), ZT_OK);
    ASSERT_EQ(ZTDevStaticMemLock(&block), ZT_OK);
    auto* region = static_cast<uint8_t*>(block.lockedAddress);
    // Offset 10 and count 4 cover bytes 10 to 13, so bytes 9 and 14 are the untouched neighbours.
    EXPECT_EQ(ZTDevFillStaticMem(10, 4, 0x7E), ZT_OK);
    EXPECT_EQ(region[9], 0);
    EXPECT_EQ(region[10], 0x7E);
    EXPECT_EQ(region[13], 0x7E);
    EXPECT_EQ(region[14], 0);
    // The range would end at 4097, one byte past the region.
    EXPECT_EQ(ZTDevFillStaticMem(4095, 2, 0x7E), ZT_INTERNAL_ERROR);
    EXPECT_EQ(ZTDevSetStaticMem(8192), ZT_INTERNAL_ERROR) << "refused while locked";
    EXPECT_EQ(ZTDevStaticMemUnlock(&block), ZT_OK);

    // The refused size change left the region at 4096 bytes, so this request is too large: a
    // region exists but cannot be locked. With size 0 below there is no region, and the library
    // reports the allocation error instead.
    block.request = 8192;
    EXPECT_EQ(ZTDevStaticMemLock(&block), ZT_LOCK_DEVICE_MEMORY_ERROR);
    ASSERT_EQ(ZTDevSetStaticMem(0), ZT_OK);
    EXPECT_EQ(ZTDevStaticMemLock(&block), ZT_ALLOCATE_DEVICE_MEMORY_ERROR);
    EXPECT_EQ(ZTDevCloseDriver(ZT_CARD_TYPE_ZT2B), ZT_OK);
    EXPECT_FALSE(IsLoaded("Rvxmemsv.dll"));
}

// Run by CTest once per configured ZTSIM_STATIC_SIZE, in a fresh process each, since the
// service reads the setting once. ZTSIM_TEST_EXPECTED_SIZE holds the size it must find.
TEST(StaticSizeSetting, InitialRegionSizeComesFromTheEnvironment) {
    const char* expected = std::getenv("ZTSIM_TEST_EXPECTED_SIZE");
    if (expected == nullptr) GTEST_SKIP() << "run by its own CTest entries";
    // Capture starts before the library call, which may make the service load and report on its
    // setting. It ends before the first assertion, since a failed one returns from the test and
    // would leave stderr captured.
    testing::internal::CaptureStderr();
    uint32_t size = 0, changes = 0;
    const int32_t status = ZTDevGetStaticMem(&size, &changes);
    const std::string report = testing::internal::GetCapturedStderr();
    ASSERT_EQ(status, ZT_OK);
    EXPECT_EQ(size, static_cast<uint32_t>(std::strtoul(expected, nullptr, 10)));
    const bool reported = report.find("ztsim: ZTSIM_STATIC_SIZE=") != std::string::npos;
    // Only the presence of ZTSIM_TEST_EXPECT_REPORT counts, not its value.
    EXPECT_EQ(reported, std::getenv("ZTSIM_TEST_EXPECT_REPORT") != nullptr) << report;
}

}  // namespace
