// Device memory through the real memory service module: transient calls load it only for the
// call, while lock, unlock and fill work only while another party of the process holds it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "integration_test.h"
#include "lazy_state.h"
#include "module_probe.h"
#include "ztdev.h"

namespace ztdev::integration {
namespace {

class MemoryServiceTest : public IntegrationTest {
protected:
    void SetUp() override {
        IntegrationTest::SetUp();
        ReturnToLazyState();
    }

    // The service was loaded for each transient call and is gone again.
    static void ExpectServiceGoneAfter(int transientCalls) {
        EXPECT_FALSE(IsLoaded(kServiceFile));
        EXPECT_EQ(Recorder().service.loads, transientCalls);
        EXPECT_EQ(Recorder().service.unloads, transientCalls);
    }
};

// A lock block whose every byte is a known pattern.
StaticMemLockBlock CanaryBlock() {
    StaticMemLockBlock block;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&block);
    for (std::size_t i = 0; i < sizeof block; ++i) bytes[i] = static_cast<unsigned char>(0xA0 + i);
    return block;
}

bool SameBytes(const StaticMemLockBlock& a, const StaticMemLockBlock& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST_F(MemoryServiceTest, DynamicMemoryMapsTheServicesAnswer) {
    using Operation = std::int32_t (*)(void*);
    struct {
        const char* name;
        Operation operation;
        ZtfixServiceFunction function;
        std::int32_t answer;
        std::int32_t status;
    } const cases[] = {
        {"alloc", ZTDevAllocDynamicMem, ZTFIX_DYNAMIC_MEM_ALLOC, 1, ZT_OK},
        {"alloc", ZTDevAllocDynamicMem, ZTFIX_DYNAMIC_MEM_ALLOC, -7, ZT_OK},
        {"alloc", ZTDevAllocDynamicMem, ZTFIX_DYNAMIC_MEM_ALLOC, 0, ZT_INTERNAL_ERROR},
        {"free", ZTDevFreeDynamicMem, ZTFIX_DYNAMIC_MEM_FREE, 1, ZT_OK},
        {"free", ZTDevFreeDynamicMem, ZTFIX_DYNAMIC_MEM_FREE, 0, ZT_INTERNAL_ERROR},
    };
    int transientCalls = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " answering " + std::to_string(c.answer));
        Recorder().answer[c.function] = c.answer;
        unsigned char block[64];
        std::memset(block, 0x5A, sizeof block);
        EXPECT_EQ(c.operation(block), c.status);
        ++transientCalls;
        EXPECT_EQ(Recorder().lastBlock, static_cast<void*>(block));
        for (unsigned char b : block) ASSERT_EQ(b, 0x5A);
    }
    EXPECT_EQ(Recorder().calls[ZTFIX_DYNAMIC_MEM_ALLOC], 3);
    EXPECT_EQ(Recorder().calls[ZTFIX_DYNAMIC_MEM_FREE], 2);
    ExpectServiceGoneAfter(transientCalls);
}

TEST_F(MemoryServiceTest, TransientCallsLeaveAHeldServiceHeld) {
    ModuleHold hold(kServiceFile);
    ASSERT_TRUE(hold.held());
    int block = 0;
    EXPECT_EQ(ZTDevAllocDynamicMem(&block), ZT_OK);
    EXPECT_EQ(ZTDevSetStaticMem(3), ZT_OK);
    EXPECT_TRUE(IsLoaded(kServiceFile));
    hold.Release();
    ExpectServiceGoneAfter(1);
}

TEST_F(MemoryServiceTest, DescriptionIsQueriedOnceUntilASuccessfulSettingChange) {
    Recorder().staticWord0 = 0x11;
    Recorder().staticWord1 = 0x22;
    std::uint32_t word0 = 0;
    std::uint32_t word1 = 0;
    EXPECT_EQ(ZTDevGetStaticMem(&word0, &word1), ZT_OK);
    EXPECT_EQ(word0, 0x11u);
    EXPECT_EQ(word1, 0x22u);

    Recorder().staticWord0 = 0x33;
    EXPECT_EQ(ZTDevGetStaticMem(&word0, &word1), ZT_OK);
    EXPECT_EQ(word0, 0x11u);
    EXPECT_EQ(Recorder().calls[ZTFIX_GET_STATIC_MEM], 1);

    // A failed setting change keeps what is remembered.
    Recorder().answer[ZTFIX_SET_STATIC_MEM] = 0;
    EXPECT_EQ(ZTDevSetStaticMem(8), ZT_INTERNAL_ERROR);
    EXPECT_EQ(ZTDevGetStaticMem(&word0, &word1), ZT_OK);
    EXPECT_EQ(word0, 0x11u);

    // A successful one makes the next get ask the service again.
    Recorder().answer[ZTFIX_SET_STATIC_MEM] = 1;
    EXPECT_EQ(ZTDevSetStaticMem(9), ZT_OK);
    EXPECT_EQ(Recorder().lastSetting, 9u);
    EXPECT_EQ(ZTDevGetStaticMem(&word0, &word1), ZT_OK);
    EXPECT_EQ(word0, 0x33u);
    EXPECT_EQ(Recorder().calls[ZTFIX_GET_STATIC_MEM], 2);
    ExpectServiceGoneAfter(4);
}

TEST_F(MemoryServiceTest, FailedQueryGivesTheWordsTheServiceLeft) {
    Recorder().answer[ZTFIX_GET_STATIC_MEM] = 0;
    Recorder().staticWord0 = 0x44;
    Recorder().staticWord1 = 0x55;
    std::uint32_t word0 = 0;
    std::uint32_t word1 = 0;
    EXPECT_EQ(ZTDevGetStaticMem(&word0, &word1), ZT_ALLOCATE_DEVICE_MEMORY_ERROR);
    EXPECT_EQ(word0, 0x44u);
    EXPECT_EQ(word1, 0x55u);
    // Remembered, failure included.
    EXPECT_EQ(ZTDevGetStaticMem(&word0, &word1), ZT_ALLOCATE_DEVICE_MEMORY_ERROR);
    EXPECT_EQ(Recorder().calls[ZTFIX_GET_STATIC_MEM], 1);
}

TEST_F(MemoryServiceTest, LockUnlockAndFillNeedTheServiceLoadedElsewhere) {
    StaticMemLockBlock block = CanaryBlock();
    const StaticMemLockBlock canary = block;
    EXPECT_EQ(ZTDevStaticMemLock(&block), ZT_OPEN_DRIVER_FAILED);
    EXPECT_EQ(ZTDevStaticMemUnlock(&block), ZT_OPEN_DRIVER_FAILED);
    EXPECT_EQ(ZTDevFillStaticMem(1, 2, 3), ZT_OPEN_DRIVER_FAILED);
    EXPECT_TRUE(SameBytes(block, canary));
    // Installed, yet never loaded by these.
    EXPECT_EQ(Recorder().service.loads, 0);
    for (int f = 0; f < ZTFIX_SERVICE_FUNCTIONS; ++f) EXPECT_EQ(Recorder().calls[f], 0);
}

TEST_F(MemoryServiceTest, EmptyLockRequestZeroesOnlyTheAddressesAndSkipsTheService) {
    ModuleHold hold(kServiceFile);
    ASSERT_TRUE(hold.held());
    StaticMemLockBlock block = CanaryBlock();
    StaticMemLockBlock expected = block;
    block.request = 0;
    expected.request = 0;
    expected.lockedAddress = nullptr;
    expected.lockExtra = nullptr;
    EXPECT_EQ(ZTDevStaticMemLock(&block), ZT_OK);
    EXPECT_TRUE(SameBytes(block, expected));
    EXPECT_EQ(Recorder().calls[ZTFIX_STATIC_MEM_LOCK], 0);
}

TEST_F(MemoryServiceTest, LockIsJudgedByWhatTheServiceLeftInTheBlock) {
    ModuleHold hold(kServiceFile);
    ASSERT_TRUE(hold.held());
    void* const address = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x7000));
    struct {
        std::uint32_t allocated;
        void* lockedAddress;
        std::int32_t status;
    } const cases[] = {
        {1, address, ZT_OK},
        {0, nullptr, ZT_ALLOCATE_DEVICE_MEMORY_ERROR},  // the allocation test comes first
        {0, address, ZT_ALLOCATE_DEVICE_MEMORY_ERROR},
        {1, nullptr, ZT_LOCK_DEVICE_MEMORY_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.allocated) + (c.lockedAddress ? " address" : " none"));
        Recorder().lockAllocated = c.allocated;
        Recorder().lockAddress = c.lockedAddress;
        Recorder().answer[ZTFIX_STATIC_MEM_LOCK] = 0;  // the lock's own answer is not used
        StaticMemLockBlock block = CanaryBlock();
        const StaticMemLockBlock handed = block;
        EXPECT_EQ(ZTDevStaticMemLock(&block), c.status);
        EXPECT_EQ(Recorder().lastBlock, static_cast<void*>(&block));
        // Nothing was written into the block before the service's lock.
        EXPECT_EQ(std::memcmp(Recorder().lockBlockSeen, &handed, sizeof handed), 0);
        EXPECT_EQ(block.lockedAddress, c.lockedAddress);
        EXPECT_EQ(block.reserved0, handed.reserved0);
    }

    // With the service writing nothing, the block's own values are judged.
    Recorder().lockWrites = 0;
    StaticMemLockBlock block = CanaryBlock();
    EXPECT_EQ(ZTDevStaticMemLock(&block), ZT_OK);
    block.allocated = 0;
    EXPECT_EQ(ZTDevStaticMemLock(&block), ZT_ALLOCATE_DEVICE_MEMORY_ERROR);
    EXPECT_TRUE(IsLoaded(kServiceFile));
}

TEST_F(MemoryServiceTest, UnlockAndFillMapTheServicesAnswer) {
    ModuleHold hold(kServiceFile);
    ASSERT_TRUE(hold.held());
    StaticMemLockBlock block = CanaryBlock();
    const StaticMemLockBlock canary = block;
    EXPECT_EQ(ZTDevStaticMemUnlock(&block), ZT_OK);
    EXPECT_EQ(Recorder().lastBlock, static_cast<void*>(&block));
    EXPECT_TRUE(SameBytes(block, canary));
    Recorder().answer[ZTFIX_STATIC_MEM_UNLOCK] = 0;
    EXPECT_EQ(ZTDevStaticMemUnlock(&block), ZT_INTERNAL_ERROR);

    EXPECT_EQ(ZTDevFillStaticMem(0xFFFFFFFFu, 7, 0xAB), ZT_OK);
    EXPECT_EQ(Recorder().lastFill[0], 0xFFFFFFFFu);
    EXPECT_EQ(Recorder().lastFill[1], 7u);
    EXPECT_EQ(Recorder().lastFill[2], 0xABu);
    Recorder().answer[ZTFIX_FILL_STATIC_MEM] = 0;
    EXPECT_EQ(ZTDevFillStaticMem(1, 2, 3), ZT_INTERNAL_ERROR);
}

// A caller whose binding declares the fill value wider than a byte leaves bits above it set:
// the service still receives only the zero-extended low byte.
TEST_F(MemoryServiceTest, FillHandsTheServiceOnlyTheLowByte) {
    ModuleHold hold(kServiceFile);
    ASSERT_TRUE(hold.held());
    using WideFill = std::int32_t(std::uint32_t, std::uint32_t, std::uint32_t);
    auto* const wide = AsFunction<WideFill>(reinterpret_cast<void*>(&ZTDevFillStaticMem));
    for (std::uint32_t value : {0x1FFu, 0xFFFFFF00u, 0x12345678u}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(wide(4, 5, value), ZT_OK);
        EXPECT_EQ(Recorder().lastFill[2], value & 0xFFu);
    }
}

}  // namespace
}  // namespace ztdev::integration
