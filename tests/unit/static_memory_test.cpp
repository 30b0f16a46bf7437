// Static memory: the description query and its cell, the lock block byte for byte, and unlock
// and fill, which only reach a service that another module keeps loaded.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "library_fixture.h"
#include "memory/memory_service.h"
#include "service_cases.h"

namespace ztdev::test {
namespace {

using fake::ServiceFunction;

// Fill values unlike anything the library or the fake service is expected to write, so an output
// that still holds them was left alone.
constexpr unsigned char kCanary = 0xA5;
constexpr std::uint32_t kWordCanary = 0xC0FFEE00u;

using StaticMemoryTest = LibraryTest;

// A block whose every byte is the canary, with the four fields the library uses set as given.
StaticMemLockBlock CanaryBlock(std::uint32_t request) {
    StaticMemLockBlock block;
    // The fill covers any gaps between the fields too, since Differences compares every byte. It
    // has to come before request is set, or it would overwrite it. After it, allocated is nonzero
    // and lockedAddress is not null, so an untouched block looks locked.
    std::memset(&block, kCanary, sizeof(block));
    block.request = request;
    return block;
}

// Offsets of the bytes that differ between two blocks.
std::vector<std::size_t> Differences(const StaticMemLockBlock& a, const StaticMemLockBlock& b) {
    const auto* pa = reinterpret_cast<const unsigned char*>(&a);
    const auto* pb = reinterpret_cast<const unsigned char*>(&b);
    // Offsets come out in ascending order, so a list they are compared with must be ascending too.
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < sizeof(StaticMemLockBlock); ++i) {
        if (pa[i] != pb[i]) offsets.push_back(i);
    }
    return offsets;
}

// The end is not included: Range(8, 16) gives the eight offsets 8 to 15, and an equal or smaller
// end gives an empty list.
std::vector<std::size_t> Range(std::size_t from, std::size_t to) {
    std::vector<std::size_t> offsets;
    for (std::size_t i = from; i < to; ++i) offsets.push_back(i);
    return offsets;
}

// Status and description are separate expectations because a failed query still fills all three
// words of info.
struct QueryCase {
    ServiceSetup setup;
    std::int32_t status;
    frame::StaticMemInfo info;
};

const QueryCase kQueryCases[] = {
    {ServiceSetup::Missing, ZT_OPEN_DRIVER_FAILED, {0, 0, 0}},
    {ServiceSetup::InstalledWithoutFunction, ZT_NOT_SUPPORT_INTERFACE, {0, 0, 0}},
    // A zero answer keeps whatever words the service left.
    {ServiceSetup::InstalledAnswersZero, ZT_ALLOCATE_DEVICE_MEMORY_ERROR, {0x1000, 0x2000, 0}},
    {ServiceSetup::InstalledOnly, ZT_OK, {0x1000, 0x2000, 1}},
    {ServiceSetup::HeldNotLoadable, ZT_OK, {0x1000, 0x2000, 1}},
};

TEST_F(StaticMemoryTest, QueryStaticMemInfoAlwaysFillsTheDescription) {
    for (const QueryCase& c : kQueryCases) {
        SCOPED_TRACE(Describe(c.setup));
        const CaseEnd caseEnd{*this};
        ArrangeService(c.setup, ServiceFunction::GetStaticMem);
        const int references = ServiceRefs();
        frame::StaticMemInfo info{kWordCanary, kWordCanary, kWordCanary};
        EXPECT_EQ(memory::QueryStaticMemInfo(&info), c.status);
        EXPECT_EQ(info.word0, c.info.word0);
        EXPECT_EQ(info.word1, c.info.word1);
        EXPECT_EQ(info.valid, c.info.valid);
        // Whatever the query loads it releases again, and a reference that was held before stays.
        EXPECT_EQ(ServiceRefs(), references);
    }
}

TEST_F(StaticMemoryTest, GetStaticMemWritesTheDescriptionAlsoWhenItIsNotValid) {
    for (const QueryCase& c : kQueryCases) {
        SCOPED_TRACE(Describe(c.setup));
        const CaseEnd caseEnd{*this};
        ArrangeService(c.setup, ServiceFunction::GetStaticMem);
        // The exported function turns every failure in the table into one status: a missing
        // service is ZT_OPEN_DRIVER_FAILED for QueryStaticMemInfo but
        // ZT_ALLOCATE_DEVICE_MEMORY_ERROR here.
        const std::int32_t expected = c.status == ZT_OK ? ZT_OK : ZT_ALLOCATE_DEVICE_MEMORY_ERROR;
        // The second round must give the same status and words from the cell, for a failed
        // description as much as for a valid one.
        for (int round = 0; round < 2; ++round) {
            std::uint32_t word0 = kWordCanary, word1 = kWordCanary;
            EXPECT_EQ(ZTDevGetStaticMem(&word0, &word1), expected);
            EXPECT_EQ(word0, c.info.word0);
            EXPECT_EQ(word1, c.info.word1);
        }
        EXPECT_LE(ServiceCalls(ServiceFunction::GetStaticMem), 1) << "the cell is not queried again";
        EXPECT_EQ(fake::LiveCells(), 1u);
    }
}

TEST_F(StaticMemoryTest, AFailedDescriptionCellShowsTheMessageAndIsRetried) {
    fake::InstallService();
    // The next allocation fails, and that is the one for the description cell. It comes before the
    // query, so the service is not asked, the caller's words stay as they were and no cell is left
    // behind.
    fake::FailNextAllocations(1);
    std::uint32_t word0 = kWordCanary, word1 = kWordCanary;
    EXPECT_EQ(ZTDevGetStaticMem(&word0, &word1), ZT_NOT_ENOUGH_SYSTEM_MEMORY);
    EXPECT_EQ(word0, kWordCanary);
    EXPECT_EQ(word1, kWordCanary);
    EXPECT_EQ(fake::Messages(), std::vector<std::string>{"Error|ZTDevGetStaticMem"});
    EXPECT_EQ(ServiceCalls(ServiceFunction::GetStaticMem), 0);
    EXPECT_EQ(State().staticInfoCell, nullptr);
    EXPECT_EQ(fake::TotalReferences(), 0);

    // Nothing of the failure is remembered, so the same call now gets its cell and adds no second
    // message.
    EXPECT_EQ(ZTDevGetStaticMem(&word0, &word1), ZT_OK);
    EXPECT_EQ(word0, 0x1000u);
    EXPECT_EQ(word1, 0x2000u);
    EXPECT_EQ(fake::Messages().size(), 1u);
}

TEST_F(StaticMemoryTest, AnEmptyLockRequestZeroesExactlyTheAddressAndExtraFields) {
    for (bool withService : {false, true}) {
        SCOPED_TRACE(withService ? "service held" : "no service anywhere");
        const CaseEnd caseEnd{*this};
        if (withService) ArrangeService(ServiceSetup::Held, ServiceFunction::StaticMemLock);
        StaticMemLockBlock block = CanaryBlock(0);
        const StaticMemLockBlock before = block;
        EXPECT_EQ(ZTDevStaticMemLock(&block), ZT_OK);
        // Bytes 8 to 15 are lockedAddress and bytes 32 to 39 lockExtra, with pointers of eight
        // bytes. The canary byte is not zero, so zeroing them makes all sixteen offsets show up;
        // the lower range goes first to match the order of Differences.
        std::vector<std::size_t> expected = Range(8, 16);
        for (std::size_t offset : Range(32, 40)) expected.push_back(offset);
        EXPECT_EQ(Differences(before, block), expected);
        EXPECT_EQ(block.lockedAddress, nullptr);
        EXPECT_EQ(block.lockExtra, nullptr);
        // An empty request is settled by the library alone, even when a loaded service could take
        // it.
        EXPECT_EQ(TotalServiceCalls(), 0);
    }
}

struct LockCase {
    const char* label;
    bool serviceWrites;  // false: the fields hold what the caller left in them
    std::uint32_t allocated;
    void* address;
    std::int32_t status;
};

// The block is judged after the service's lock, allocation first; the library itself writes
// nothing into it.
TEST_F(StaticMemoryTest, ALockIsJudgedByTheFieldsTheBlockHoldsAfterTheService) {
    void* const address = reinterpret_cast<void*>(0x5000);
    // Rows with 7 show that allocated is tested for being nonzero, not for being 1. In the rows
    // where both fields are 0 the allocation error wins over the lock error.
    const LockCase cases[] = {
        {"locked", true, 1, address, ZT_OK},
        {"not allocated", true, 0, address, ZT_ALLOCATE_DEVICE_MEMORY_ERROR},
        {"no address", true, 1, nullptr, ZT_LOCK_DEVICE_MEMORY_ERROR},
        {"neither", true, 0, nullptr, ZT_ALLOCATE_DEVICE_MEMORY_ERROR},
        {"silent service, caller's fields locked", false, 7, address, ZT_OK},
        {"silent service, caller's fields unallocated", false, 0, address,
         ZT_ALLOCATE_DEVICE_MEMORY_ERROR},
        {"silent service, caller's fields without address", false, 7, nullptr,
         ZT_LOCK_DEVICE_MEMORY_ERROR},
        {"silent service, caller's fields zero", false, 0, nullptr,
         ZT_ALLOCATE_DEVICE_MEMORY_ERROR},
    };
    for (const LockCase& c : cases) {
        SCOPED_TRACE(c.label);
        const CaseEnd caseEnd{*this};
        ArrangeService(ServiceSetup::Held, ServiceFunction::StaticMemLock);
        fake::Service().lockWrites = c.serviceWrites;
        fake::Service().lockAllocated = c.allocated;
        fake::Service().lockAddress = c.address;
        fake::Service().lockExtra = reinterpret_cast<void*>(0x6000);
        StaticMemLockBlock block = CanaryBlock(3);
        // A silent service leaves these two fields to the caller. With the canary still in them
        // the block would look locked in every such row, so they have to be set here.
        if (!c.serviceWrites) {
            block.allocated = c.allocated;
            block.lockedAddress = c.address;
        }
        const StaticMemLockBlock before = block;

        EXPECT_EQ(ZTDevStaticMemLock(&block), c.status);
        EXPECT_EQ(ServiceCalls(ServiceFunction::StaticMemLock), 1);
        EXPECT_EQ(fake::Service().lastBlock, &block);
        if (c.serviceWrites) {
            std::vector<std::size_t> written = Range(8, 16);  // lockedAddress
            for (std::size_t offset : Range(24, 28)) written.push_back(offset);  // allocated
            for (std::size_t offset : Range(32, 40)) written.push_back(offset);  // lockExtra
            // Each changed byte must lie in a field the service writes. The lists are not compared
            // as equal, because a written byte that happens to match the canary does not show as a
            // difference.
            for (std::size_t offset : Differences(before, block)) {
                EXPECT_NE(std::find(written.begin(), written.end(), offset), written.end())
                    << "byte " << offset << " changed";
            }
            EXPECT_EQ(block.lockExtra, reinterpret_cast<void*>(0x6000)) << "the service's";
        } else {
            EXPECT_EQ(Differences(before, block), std::vector<std::size_t>{});
        }
        EXPECT_EQ(ServiceRefs(), 1);
    }
}

TEST_F(StaticMemoryTest, TheLockFunctionsOwnResultIsNotUsed) {
    // The function answers 0, yet the block it leaves is allocated and has an address, and only
    // that counts. The same answer makes unlock and fill return ZT_INTERNAL_ERROR.
    ArrangeService(ServiceSetup::HeldAnswersZero, ServiceFunction::StaticMemLock);
    StaticMemLockBlock block = CanaryBlock(1);
    EXPECT_EQ(ZTDevStaticMemLock(&block), ZT_OK);
}

struct UseIfLoadedCase {
    ServiceSetup setup;
    std::int32_t lockStatus;
    std::int32_t otherStatus;  // unlock and fill
};

// Gives the three functions one call shape so that they can share the cases; fill takes no block
// and ignores the argument. isLock selects which expected status of the case applies.
struct UseIfLoadedOperation {
    const char* name;
    ServiceFunction function;
    bool isLock;
    std::function<std::int32_t(StaticMemLockBlock*)> call;
};

TEST_F(StaticMemoryTest, LockUnlockAndFillOnlyUseAServiceThatIsAlreadyLoaded) {
    const UseIfLoadedCase cases[] = {
        {ServiceSetup::Missing, ZT_OPEN_DRIVER_FAILED, ZT_OPEN_DRIVER_FAILED},
        {ServiceSetup::InstalledOnly, ZT_OPEN_DRIVER_FAILED, ZT_OPEN_DRIVER_FAILED},
        {ServiceSetup::InstalledAnswersZero, ZT_OPEN_DRIVER_FAILED, ZT_OPEN_DRIVER_FAILED},
        {ServiceSetup::HeldWithoutFunction, ZT_NOT_SUPPORT_INTERFACE, ZT_NOT_SUPPORT_INTERFACE},
        {ServiceSetup::HeldAnswersZero, ZT_OK, ZT_INTERNAL_ERROR},
        {ServiceSetup::Held, ZT_OK, ZT_OK},
        {ServiceSetup::HeldNotLoadable, ZT_OK, ZT_OK},
    };
    const UseIfLoadedOperation operations[] = {
        {"ZTDevStaticMemLock", ServiceFunction::StaticMemLock, true, ZTDevStaticMemLock},
        {"ZTDevStaticMemUnlock", ServiceFunction::StaticMemUnlock, false, ZTDevStaticMemUnlock},
        {"ZTDevFillStaticMem", ServiceFunction::FillStaticMem, false,
         [](StaticMemLockBlock*) { return ZTDevFillStaticMem(1, 2, 3); }},
    };
    for (const UseIfLoadedOperation& operation : operations) {
        for (const UseIfLoadedCase& c : cases) {
            SCOPED_TRACE(std::string(operation.name) + ", service " + Describe(c.setup));
            const CaseEnd caseEnd{*this};
            ArrangeService(c.setup, operation.function);
            const int references = ServiceRefs();
            const int loads = fake::Module(fake::kServiceModule).loads;
            const StateBytes state;
            StaticMemLockBlock block = CanaryBlock(1);
            const StaticMemLockBlock before = block;
            const std::int32_t expected = operation.isLock ? c.lockStatus : c.otherStatus;
            // Only these two statuses come from a function that ran; the other two in the table
            // are decided before the service function is called.
            const bool reached = expected == ZT_OK || expected == ZT_INTERNAL_ERROR;

            EXPECT_EQ(operation.call(&block), expected);
            EXPECT_EQ(ServiceCalls(operation.function), reached ? 1 : 0);
            EXPECT_EQ(ServiceRefs(), references);
            EXPECT_EQ(fake::Module(fake::kServiceModule).loads, loads) << "never loads";
            EXPECT_TRUE(state == StateBytes());
            // Only a lock that reached the service may change the block. An unreached lock leaves
            // all its bytes alone because request is 1 here; with 0 it would zero two fields.
            if (!reached || !operation.isLock) {
                EXPECT_EQ(Differences(before, block), std::vector<std::size_t>{});
            }
            if (reached && !operation.isLock && operation.function == ServiceFunction::StaticMemUnlock) {
                EXPECT_EQ(fake::Service().lastBlock, &block);
            }
        }
    }
}

// The fill value as a wider caller's value, converted by the exported prototype to one byte.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
std::int32_t FillWide(std::uint32_t first, std::uint32_t second, std::uint32_t value) {
    return ZTDevFillStaticMem(first, second, value);
}
#pragma GCC diagnostic pop

TEST_F(StaticMemoryTest, FillPassesItsArgumentsInOrderAndTheValueAsOneByte) {
    struct FillCase {
        std::uint32_t first, second, value, received;
    };
    // Only the low byte arrives: 0x1FF becomes 0xFF and 0x100 becomes 0. The first two arguments
    // differ in every row but the first, so swapping them would be noticed.
    const FillCase cases[] = {
        {0, 0, 0x1FF, 0xFF},
        {1, 2, 0x100, 0},
        {0xFFFFFFFFu, 0x80000000u, 0x80, 0x80},  // zero-extended, not sign-extended
        {0x12345678u, 0x9ABCDEF0u, 0x7F, 0x7F},
    };
    ArrangeService(ServiceSetup::Held, ServiceFunction::FillStaticMem);
    for (const FillCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.value));
        EXPECT_EQ(FillWide(c.first, c.second, c.value), ZT_OK);
        EXPECT_EQ(fake::Service().lastFill[0], c.first);
        EXPECT_EQ(fake::Service().lastFill[1], c.second);
        EXPECT_EQ(fake::Service().lastFill[2], c.received);
    }
}

TEST_F(StaticMemoryTest, SetPassesTheSettingAndMapsTheService) {
    // Unlike lock, unlock and fill, a set loads the service itself, so InstalledOnly gives ZT_OK
    // here and ZT_OPEN_DRIVER_FAILED there.
    const struct {
        ServiceSetup setup;
        std::int32_t status;
    } cases[] = {
        {ServiceSetup::Missing, ZT_OPEN_DRIVER_FAILED},
        {ServiceSetup::InstalledWithoutFunction, ZT_NOT_SUPPORT_INTERFACE},
        {ServiceSetup::InstalledAnswersZero, ZT_INTERNAL_ERROR},
        {ServiceSetup::InstalledOnly, ZT_OK},
        {ServiceSetup::HeldNotLoadable, ZT_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Describe(c.setup));
        const CaseEnd caseEnd{*this};
        ArrangeService(c.setup, ServiceFunction::SetStaticMem);
        const int references = ServiceRefs();
        // Highest and lowest bit are both set, so a setting cut short on the way would show.
        EXPECT_EQ(ZTDevSetStaticMem(0x80000001u), c.status);
        EXPECT_EQ(ServiceRefs(), references);
        // A service that answers 0 has still received the setting; with the two other statuses
        // there is nothing to compare.
        if (c.status == ZT_OK || c.status == ZT_INTERNAL_ERROR) {
            EXPECT_EQ(fake::Service().lastSetting, 0x80000001u);
        }
    }
}

}  // namespace
}  // namespace ztdev::test
