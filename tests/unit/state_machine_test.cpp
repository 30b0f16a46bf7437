// The two tiers of the library state across the exported functions: lazy cells before the first
// open, the snapshot after it, and the return to the lazy tier on a successful setting change;
// with the number of queries of every module and the exact references after every step.
#include <cstdint>
#include <functional>
#include <string>

#include "frame/module_access.h"
#include "library_fixture.h"

namespace ztdev::test {
namespace {

using fake::ServiceFunction;

// Cards per driver type. Type 2 has an installed driver with no cards, so in these tests a count
// of 0 is an ordinary answer and not a sign of a missing driver.
constexpr std::int32_t kCounts[fake::kDriverTypes] = {2, 3, 0, 1, 4};

class StateMachineTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        InstallDrivers(kCounts);
        fake::InstallService();
    }

    // References of the five driver modules and of the service.
    static void ExpectReferences(const std::vector<int>& drivers, int service) {
        // The braces at a call give one number per type, in type order. The loop reads an entry
        // for every type, so the list must have all five.
        for (int type = 0; type < fake::kDriverTypes; ++type) {
            EXPECT_EQ(DriverRefs(type), drivers[type]) << "driver " << type;
        }
        EXPECT_EQ(ServiceRefs(), service) << "service";
    }

    // The numbers are totals since the start of the test, not since the last check, so a value
    // that stays the same between two checks proves that no query was made in between.
    static void ExpectCountCalls(const std::vector<int>& calls) {
        for (int type = 0; type < fake::kDriverTypes; ++type) {
            EXPECT_EQ(CountCalls(type), calls[type]) << "count calls of type " << type;
        }
    }

    static int DescriptionQueries() { return ServiceCalls(ServiceFunction::GetStaticMem); }

    // Starts from -1, so a call that returns ZT_OK without writing the count cannot pass for the
    // valid count 0 of type 2.
    static std::int32_t CardNumber(std::int32_t type) {
        std::int32_t count = -1;
        EXPECT_EQ(ZTDevGetCardNumber(type, &count), ZT_OK);
        return count;
    }
};

TEST_F(StateMachineTest, TheTypicalRun) {
    EXPECT_EQ(CardNumber(0), 2);
    ExpectCountCalls({1, 0, 0, 0, 0});
    ExpectReferences({0, 0, 0, 0, 0}, 0);
    EXPECT_EQ(fake::Module("ZT1Ad32.dll").loads, 1) << "loaded for the count, then released";
    EXPECT_EQ(fake::LiveCells(), 1u);

    EXPECT_EQ(ZTDevOpenDriver(0), ZT_OK);
    // Opening driver 0 asks types 1 to 4 for their counts and leaves type 0 at one call, because
    // its cell already holds the 2.
    ExpectCountCalls({1, 1, 1, 1, 1});
    EXPECT_EQ(DescriptionQueries(), 1);
    EXPECT_EQ(State().ready, 1);
    EXPECT_EQ(fake::LiveCells(), 0u) << "the snapshot released every cell";
    ExpectReferences({1, 0, 0, 0, 0}, 0);

    void* entry = nullptr;
    EXPECT_EQ(ZTDevGetFuncAddr(0, "GetCardNumber", &entry, 1, 1), ZT_OK);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(frame::AsFunction<std::int32_t()>(entry)(), 2) << "the driver's own count function";
    ExpectReferences({1, 0, 0, 0, 0}, 0);

    std::int32_t type = -1, index = -1;
    // Cards are numbered from 1 across the types: type 0 takes 1 and 2, so card 5 is number 5 - 2
    // = 3 of type 1, which has three cards.
    EXPECT_EQ(ZTDevGetTypeFromIndex(5, &type, &index), ZT_OK);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(index, 3);
    ExpectCountCalls({2, 1, 1, 1, 1});  // the second call of type 0 was ours, through entry

    ASSERT_TRUE(fake::HoldModule(fake::kServiceModule));  // another module keeps it loaded
    StaticMemLockBlock block{};
    // A request of 0 would be answered without the service, so the lock needs another value to
    // reach it.
    block.request = 1;
    EXPECT_EQ(ZTDevStaticMemLock(&block), ZT_OK);
    // The 1 is the test's own hold on the service; the lock adds no reference.
    ExpectReferences({1, 0, 0, 0, 0}, 1);

    EXPECT_EQ(ZTDevCloseDriver(0), ZT_OK);
    ExpectReferences({0, 0, 0, 0, 0}, 1);

    const std::size_t allocations = fake::Allocations();
    frame::ProcessDetach();
    EXPECT_EQ(fake::Allocations(), allocations);
    EXPECT_EQ(fake::LiveCells(), 0u);
}

TEST_F(StateMachineTest, BeforeTheFirstOpenEachTypeAndTheDescriptionAreQueriedOnce) {
    // The second round has to be answered from the cells alone: the totals below stay at 1, also
    // for type 2, whose count of 0 is remembered like the others.
    for (int round = 0; round < 2; ++round) {
        for (int type = 0; type < fake::kDriverTypes; ++type) {
            EXPECT_EQ(CardNumber(type), kCounts[type]);
            ExpectReferences({0, 0, 0, 0, 0}, 0);
        }
        std::uint32_t word0 = 0, word1 = 0;
        EXPECT_EQ(ZTDevGetStaticMem(&word0, &word1), ZT_OK);
        EXPECT_EQ(word0, 0x1000u);
        EXPECT_EQ(word1, 0x2000u);
        ExpectReferences({0, 0, 0, 0, 0}, 0);
    }
    ExpectCountCalls({1, 1, 1, 1, 1});
    EXPECT_EQ(DescriptionQueries(), 1);
    // Five count cells and one for the description.
    EXPECT_EQ(fake::LiveCells(), 6u);
    EXPECT_EQ(State().ready, 0);
}

TEST_F(StateMachineTest, TheSnapshotQueriesOnlyWhatHasNoCell) {
    EXPECT_EQ(CardNumber(1), 3);
    EXPECT_EQ(CardNumber(3), 1);
    std::uint32_t word0 = 0, word1 = 0;
    EXPECT_EQ(ZTDevGetStaticMem(&word0, &word1), ZT_OK);

    EXPECT_EQ(ZTDevOpenDriver(4), ZT_OK);
    // Types 1 and 3 were asked by the two calls above and types 0, 2 and 4 by the open, which
    // gives one call for each.
    ExpectCountCalls({1, 1, 1, 1, 1});
    EXPECT_EQ(DescriptionQueries(), 1);
    EXPECT_EQ(HeldCells(), 0);
    EXPECT_EQ(fake::LiveCells(), 0u);
    for (int type = 0; type < fake::kDriverTypes; ++type) {
        EXPECT_EQ(State().cardCount[type], kCounts[type]);
    }
    ExpectReferences({0, 0, 0, 0, 1}, 0);

    // The snapshot answers everything without a query, a cell or a module.
    for (int type = 0; type < fake::kDriverTypes; ++type) EXPECT_EQ(CardNumber(type), kCounts[type]);
    EXPECT_EQ(ZTDevGetStaticMem(&word0, &word1), ZT_OK);
    EXPECT_EQ(ZTDevOpenDriver(0), ZT_OK) << "a second open takes no new snapshot";
    ExpectCountCalls({1, 1, 1, 1, 1});
    EXPECT_EQ(DescriptionQueries(), 1);
    EXPECT_EQ(fake::LiveCells(), 0u);
    ExpectReferences({1, 0, 0, 0, 1}, 0);
}

TEST_F(StateMachineTest, OpeningAnAbsentDriverFailsButTakesTheSnapshot) {
    // The 9 would show up if a count still came from the removed driver of type 2; the snapshot
    // has to record 0 for it instead.
    fake::Drivers().count[2] = 9;
    fake::Uninstall("ZT2Bd32.dll");
    EXPECT_EQ(ZTDevOpenDriver(2), ZT_OPEN_DRIVER_FAILED);
    EXPECT_EQ(State().ready, 1);
    const std::int32_t expected[] = {2, 3, 0, 1, 4};
    for (int type = 0; type < fake::kDriverTypes; ++type) {
        EXPECT_EQ(State().cardCount[type], expected[type]) << type;
    }
    EXPECT_EQ(State().staticInfo.valid, 1u);
    ExpectReferences({0, 0, 0, 0, 0}, 0);
    // With the snapshot already taken, the second failure asks no driver for its count again.
    EXPECT_EQ(ZTDevOpenDriver(2), ZT_OPEN_DRIVER_FAILED);
    ExpectCountCalls({1, 1, 0, 1, 1});
}

TEST_F(StateMachineTest, ASnapshotWithoutServiceHoldsAnInvalidDescription) {
    fake::Uninstall(fake::kServiceModule);
    EXPECT_EQ(ZTDevOpenDriver(0), ZT_OK);
    // Both words start at 7, so the zeros below show that the call writes them even though it
    // fails.
    std::uint32_t word0 = 7, word1 = 7;
    EXPECT_EQ(ZTDevGetStaticMem(&word0, &word1), ZT_ALLOCATE_DEVICE_MEMORY_ERROR);
    EXPECT_EQ(word0, 0u);
    EXPECT_EQ(word1, 0u);
    EXPECT_EQ(DescriptionQueries(), 0);
}

TEST_F(StateMachineTest, ASuccessfulSetAfterTheSnapshotReturnsToTheLazyTier) {
    ASSERT_EQ(ZTDevOpenDriver(0), ZT_OK);
    EXPECT_EQ(ZTDevSetStaticMem(0xDEADBEEF), ZT_OK);
    EXPECT_EQ(fake::Service().lastSetting, 0xDEADBEEFu);
    EXPECT_EQ(State().ready, 0);
    EXPECT_EQ(fake::LiveCells(), 0u);
    ExpectReferences({1, 0, 0, 0, 0}, 0);

    // Counts and description are queried anew on demand; the old snapshot is not read.
    fake::Drivers().count[1] = 30;
    // Driver and service now answer differently from what the snapshot stored, 30 instead of 3 and
    // 0x1111 instead of 0x1000, so a stale answer would be noticed.
    fake::Service().word0 = 0x1111;
    EXPECT_EQ(CardNumber(1), 30);
    std::uint32_t word0 = 0, word1 = 0;
    EXPECT_EQ(ZTDevGetStaticMem(&word0, &word1), ZT_OK);
    EXPECT_EQ(word0, 0x1111u);
    ExpectCountCalls({1, 2, 1, 1, 1});
    EXPECT_EQ(DescriptionQueries(), 2);
    EXPECT_EQ(fake::LiveCells(), 2u);

    // The next open takes a new snapshot, reusing the two cells.
    EXPECT_EQ(ZTDevOpenDriver(3), ZT_OK);
    EXPECT_EQ(State().ready, 1);
    // Type 1 had its second call through CardNumber above and its cell supplies the 30; the open
    // asks only the four other types, which brings them to two as well.
    ExpectCountCalls({2, 2, 2, 2, 2});
    EXPECT_EQ(DescriptionQueries(), 2);
    EXPECT_EQ(State().cardCount[1], 30);
    EXPECT_EQ(State().staticInfo.word0, 0x1111u);
    EXPECT_EQ(fake::LiveCells(), 0u);
    ExpectReferences({1, 0, 0, 1, 0}, 0);
}

TEST_F(StateMachineTest, ASuccessfulSetBeforeTheSnapshotKeepsCountCellsAndDropsTheDescription) {
    EXPECT_EQ(CardNumber(0), 2);
    EXPECT_EQ(CardNumber(4), 4);
    std::uint32_t word0 = 0, word1 = 0;
    EXPECT_EQ(ZTDevGetStaticMem(&word0, &word1), ZT_OK);
    // The address is kept to show, together with the unchanged call totals, that the set leaves
    // this cell in place.
    std::int32_t* const cell0 = State().countCell[0];

    EXPECT_EQ(ZTDevSetStaticMem(5), ZT_OK);
    EXPECT_EQ(State().staticInfoCell, nullptr);
    EXPECT_EQ(State().countCell[0], cell0);
    EXPECT_EQ(fake::LiveCells(), 2u);

    EXPECT_EQ(CardNumber(0), 2);
    EXPECT_EQ(CardNumber(4), 4);
    ExpectCountCalls({1, 0, 0, 0, 1});
    EXPECT_EQ(ZTDevGetStaticMem(&word0, &word1), ZT_OK);
    EXPECT_EQ(DescriptionQueries(), 2);
    ExpectReferences({0, 0, 0, 0, 0}, 0);
}

struct SetFailure {
    const char* label;
    std::function<void()> arrange;
    std::int32_t status;
};

TEST_F(StateMachineTest, AFailedSetLeavesTheStateAsItWas) {
    const SetFailure failures[] = {
        {"service answers 0", [] { fake::Service().answer[static_cast<int>(ServiceFunction::SetStaticMem)] = 0; }, ZT_INTERNAL_ERROR},
        {"function absent", [] { fake::RemoveExport(fake::kServiceModule, "RvxSetStaticMem"); },
         ZT_NOT_SUPPORT_INTERFACE},
        {"service not loadable", [] { fake::Uninstall(fake::kServiceModule); },
         ZT_OPEN_DRIVER_FAILED},
    };
    const std::pair<const char*, std::function<void()>> states[] = {
        {"lazy, with cells",
         [] {
             std::int32_t count = 0;
             std::uint32_t word0 = 0, word1 = 0;
             ZTDevGetCardNumber(0, &count);
             ZTDevGetStaticMem(&word0, &word1);
         }},
        {"snapshot", [] { ZTDevOpenDriver(1); }},
    };
    for (const auto& [stateLabel, reach] : states) {
        for (const SetFailure& failure : failures) {
            SCOPED_TRACE(std::string(failure.label) + ", " + stateLabel);
            const CaseEnd caseEnd{*this};
            // The state is reached before the failure is arranged: without the service, reach()
            // could not store a valid description, and the ZT_OK expected at the end would not
            // come.
            reach();
            failure.arrange();
            // Taken after both steps, so only what the set itself does can make a difference.
            const StateBytes before;
            const int queries = DescriptionQueries();
            const int references = fake::TotalReferences();

            EXPECT_EQ(ZTDevSetStaticMem(1), failure.status);
            EXPECT_TRUE(before == StateBytes());
            EXPECT_EQ(fake::TotalReferences(), references);

            std::uint32_t word0 = 0, word1 = 0;
            // Even with the service uninstalled the description is still served, from the cell or
            // from the snapshot, without a new query.
            EXPECT_EQ(ZTDevGetStaticMem(&word0, &word1), ZT_OK);
            EXPECT_EQ(word0, 0x1000u) << "the remembered description";
            EXPECT_EQ(DescriptionQueries(), queries);
        }
    }
}

TEST_F(StateMachineTest, CloseDriverChangesNoCount) {
    EXPECT_EQ(CardNumber(2), 0);
    {
        // The driver has not been opened at this point, and closing it still returns ZT_OK.
        const StateBytes before;
        EXPECT_EQ(ZTDevCloseDriver(2), ZT_OK);
        EXPECT_TRUE(before == StateBytes()) << "lazy";
    }
    ASSERT_EQ(ZTDevOpenDriver(2), ZT_OK);
    const StateBytes before;
    EXPECT_EQ(ZTDevCloseDriver(2), ZT_OK);
    EXPECT_TRUE(before == StateBytes()) << "snapshot";
    EXPECT_EQ(CardNumber(1), 3);
    ExpectCountCalls({1, 1, 1, 1, 1});
}

}  // namespace
}  // namespace ztdev::test
