// The simulated memory service called directly: static region, lock, fill bounds, dynamic
// blocks, and named failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "sim_modules.h"
#include "ztdev.h"
#include "ztdev_sim_kit.h"

using namespace ztsim_test;

namespace {

using GetStaticMemFn = int32_t (*)(uint32_t*, uint32_t*);
using SetStaticMemFn = int32_t (*)(uint32_t);
using BlockFn = int32_t (*)(StaticMemLockBlock*);
using FillFn = int32_t (*)(uint32_t, uint32_t, uint32_t);
using DynamicFn = int32_t (*)(void*);

constexpr uint32_t kSize = 4096;

// The service, held loaded, with a region of kSize bytes.
class Service : public ::testing::Test {
protected:
    // The service answers nonzero for success and 0 for failure. The size is set last, through the
    // pointers just checked, so each test body starts with an unlocked region of kSize bytes.
    void SetUp() override {
        module_ = Load("Rvxmemsv.dll");
        ASSERT_NE(module_, nullptr);
        get_ = Function<GetStaticMemFn>(module_, "RvxGetStaticMem");
        set_ = Function<SetStaticMemFn>(module_, "RvxSetStaticMem");
        lock_ = Function<BlockFn>(module_, "RvxStaticMemLock");
        unlock_ = Function<BlockFn>(module_, "RvxStaticMemUnlock");
        fill_ = Function<FillFn>(module_, "RvxFillStaticMem");
        alloc_ = Function<DynamicFn>(module_, "RvxDynamicMemAlloc");
        free_ = Function<DynamicFn>(module_, "RvxDynamicMemFree");
        ASSERT_TRUE(get_ && set_ && lock_ && unlock_ && fill_ && alloc_ && free_);
        ASSERT_NE(set_(kSize), 0);
    }
    // Runs even when SetUp stopped at a failed load, hence the null check.
    void TearDown() override {
        if (module_ != nullptr) Release(module_);
    }
    // Locks the whole region and returns its address.
    uint8_t* LockAll(StaticMemLockBlock& block) {
        // Clearing the block keeps an address from an earlier lock from passing for a new one. A
        // refused lock does not end the test here, so callers check the returned pointer for null.
        std::memset(&block, 0, sizeof block);
        block.request = kSize;
        EXPECT_NE(lock_(&block), 0);
        return static_cast<uint8_t*>(block.lockedAddress);
    }

    void* module_ = nullptr;
    GetStaticMemFn get_ = nullptr;
    SetStaticMemFn set_ = nullptr;
    BlockFn lock_ = nullptr;
    BlockFn unlock_ = nullptr;
    FillFn fill_ = nullptr;
    DynamicFn alloc_ = nullptr;
    DynamicFn free_ = nullptr;
};

// The change count is compared with an earlier reading, not with a fixed number, because SetUp has
// already set the size once. The refused size is one byte over the limit.
TEST_F(Service, DescriptionIsTheSizeAndTheNumberOfSettingChanges) {
    uint32_t size = 0, changes = 0, later = 0;
    ASSERT_NE(get_(&size, &changes), 0);
    EXPECT_EQ(size, kSize);
    ASSERT_NE(set_(2 * kSize), 0);
    ASSERT_NE(get_(&size, &later), 0);
    EXPECT_EQ(size, 2 * kSize);
    EXPECT_EQ(later, changes + 1);
    EXPECT_EQ(set_(ZTSIM_MAX_BYTES + 1), 0);
    EXPECT_EQ(get_(nullptr, &later), 0);
}

TEST_F(Service, FillWritesOnlyRangesInsideTheRegion) {
    StaticMemLockBlock block;
    uint8_t* region = LockAll(block);
    ASSERT_NE(region, nullptr);
    std::memset(region, 0, kSize);

    struct FillCase {
        uint32_t first, second;
        bool accepted;
    };
    // Each case is a start offset, a byte count and whether the fill is accepted. An empty range
    // may start at the region's end (4096, 0) but not beyond it (4097, 0). The last three cases
    // wrap in 32 bits: 0xFFFFFFFF + 2 gives 1, which a bounds check on the plain sum would accept.
    const FillCase cases[] = {
        {0, kSize, true},          {kSize - 1, 1, true},      {kSize, 0, true},
        {kSize - 1, 2, false},     {kSize + 1, 0, false},     {0, kSize + 1, false},
        {0xFFFFFFFFu, 2, false},   {2, 0xFFFFFFFFu, false},   {0xFFFFFFFFu, 0xFFFFFFFFu, false},
    };
    for (const FillCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "first " << c.first << " second " << c.second);
        std::memset(region, 0, kSize);
        // 0x1A5 does not fit in a byte, and the loop below expects its low eight bits, 0xA5.
        EXPECT_EQ(fill_(c.first, c.second, 0x1A5) != 0, c.accepted);
        for (uint32_t i = 0; i < kSize; ++i) {
            // Subtracting only after i >= first avoids both a negative difference and the sum
            // first + second, which could wrap. For first 4095 and second 1, only byte 4095 is
            // inside. A refused fill must leave the whole region at 0.
            const bool inside = c.accepted && i >= c.first && i - c.first < c.second;
            ASSERT_EQ(region[i], inside ? 0xA5 : 0) << "byte " << i;
        }
    }
    // A locked region refuses a new size, so the lock is given back before the test ends.
    EXPECT_NE(unlock_(&block), 0);
}

TEST_F(Service, LockReportsAllocationAndAddressAsTheLibraryJudgesThem) {
    StaticMemLockBlock block;
    std::memset(&block, 0, sizeof block);
    block.request = kSize + 1;  // more than the region: allocated, but no address
    EXPECT_EQ(lock_(&block), 0);
    EXPECT_EQ(block.allocated, kSize);
    EXPECT_EQ(block.lockedAddress, nullptr);

    uint8_t* region = LockAll(block);
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(block.allocated, kSize);
    EXPECT_EQ(set_(kSize), 0) << "the region does not move while it is locked";
    // Differs from the real block only by an address one byte further on, so the address alone
    // makes the unlock fail. The real block still unlocks afterwards, which shows that the refusal
    // left the lock in place.
    StaticMemLockBlock stranger = block;
    stranger.lockedAddress = region + 1;
    EXPECT_EQ(unlock_(&stranger), 0);
    EXPECT_NE(unlock_(&block), 0);
    EXPECT_EQ(block.lockedAddress, nullptr);
    EXPECT_EQ(unlock_(&block), 0) << "nothing is locked any more";

    // This succeeds only because the region was unlocked above. With size 0 the fill bounds still
    // hold: one byte at offset 0 is outside, an empty range there is inside.
    ASSERT_NE(set_(0), 0);  // no region: nothing allocated
    block.request = 1;
    EXPECT_EQ(lock_(&block), 0);
    EXPECT_EQ(block.allocated, 0u);
    EXPECT_EQ(block.lockedAddress, nullptr);
    EXPECT_EQ(fill_(0, 1, 0), 0);
    EXPECT_NE(fill_(0, 0, 0), 0);
}

TEST_F(Service, DynamicBlocksAreHostMemoryFreedOnlyOnce) {
    ZtSimDynamicBlock block = {64, 0, nullptr};
    ASSERT_NE(alloc_(&block), 0);
    ASSERT_NE(block.address, nullptr);
    std::memset(block.address, 0x5A, 64);
    // Taken before the free, which clears the address in the block it is given. The copy keeps the
    // old address, so the second free tests the service's own record of blocks.
    ZtSimDynamicBlock copy = block;
    EXPECT_NE(free_(&block), 0);
    EXPECT_EQ(block.address, nullptr);
    EXPECT_EQ(free_(&copy), 0) << "a block is freed once";
    int local = 0;
    ZtSimDynamicBlock foreign = {4, 0, &local};
    EXPECT_EQ(free_(&foreign), 0) << "memory the service did not hand out is not freed";
    ZtSimDynamicBlock empty = {0, 0, nullptr};
    EXPECT_EQ(alloc_(&empty), 0);
    EXPECT_EQ(alloc_(nullptr), 0);
}

TEST_F(Service, NamedFunctionsAnswerFailure) {
    // SetUp loaded the service and set the size before this variable existed, so the failures
    // below show that it is consulted after loading. RvxGetStaticMem is not in the list and must
    // still succeed.
    ScopedVariable fail("ZTSIM_FAIL", "RvxStaticMemLock,RvxDynamicMemAlloc,RvxFillStaticMem");
    StaticMemLockBlock block;
    std::memset(&block, 0, sizeof block);
    block.request = 1;
    EXPECT_EQ(lock_(&block), 0);
    EXPECT_EQ(block.allocated, kSize) << "a failed lock of an allocated region: no address";
    EXPECT_EQ(block.lockedAddress, nullptr);
    ZtSimDynamicBlock dynamic = {8, 0, nullptr};
    EXPECT_EQ(alloc_(&dynamic), 0);
    EXPECT_EQ(fill_(0, 1, 0), 0);
    uint32_t size = 0, changes = 0;
    EXPECT_NE(get_(&size, &changes), 0);
}

}  // namespace
