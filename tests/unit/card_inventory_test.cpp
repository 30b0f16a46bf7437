// Card inventory: the count query of one driver, the lazy count cells, the snapshot, and the
// mapping of a card index to its type and position.
#include <climits>
#include <cstdint>
#include <string>

#include "drivers/card_inventory.h"
#include "library_fixture.h"

namespace ztdev::test {
namespace {

// Preset into output variables. No test here expects it as a real result, so finding it afterwards
// shows that the output was not written.
constexpr std::int32_t kUnchanged = 0x5A5A5A5A;

using CardInventoryTest = LibraryTest;

struct QueryCase {
    const char* label;
    bool installed;
    bool withCountFunction;
    bool held;  // another party holds the module (taken before any uninstall)
    std::int32_t reported;
    std::int32_t expected;
};

// Runs seven situations for each of the five types. The query has to return ZT_OK in all of them,
// with 0 as the count when the module or its count function cannot be reached.
TEST_F(CardInventoryTest, QueryCardCountAlwaysSucceedsAndGivesTheModuleBack) {
    // The held cases separate finding a loaded module from loading one: "held, no longer loadable"
    // can give 4 only through the copy that is already loaded.
    const QueryCase cases[] = {
        {"missing module", false, true, false, 7, 0},
        {"no count function", true, false, false, 7, 0},
        {"counts", true, true, false, 7, 7},
        {"negative count passed on", true, true, false, -3, -3},
        {"held", true, true, true, 4, 4},
        {"held, no longer loadable", false, true, true, 4, 4},
        {"held, no count function", true, false, true, 4, 0},
    };
    for (int type = 0; type < fake::kDriverTypes; ++type) {
        for (const QueryCase& c : cases) {
            SCOPED_TRACE(std::string(c.label) + ", type " + std::to_string(type));
            const CaseEnd caseEnd{*this};
            const char* module = fake::kDriverModuleNames[type];
            // A held module must be installed first even when the case calls it not installed,
            // because HoldModule loads it like any other. It is uninstalled further down, which
            // leaves the loaded copy in place.
            if (c.installed || c.held) fake::InstallDriver(type, c.reported, c.withCountFunction);
            if (c.held) {
        ASSERT_TRUE(fake::HoldModule(module));
    }
            if (!c.installed) fake::Uninstall(module);
            // Taken after the hold, so it is 1 for held modules and 0 otherwise. The query must
            // come back to this number: neither a leaked reference nor one taken from the holder
            // would pass.
            const int references = fake::References(module);

            std::int32_t count = kUnchanged;
            EXPECT_EQ(drivers::QueryCardCount(type, &count), ZT_OK);
            EXPECT_EQ(count, c.expected);
            EXPECT_EQ(fake::References(module), references);
            EXPECT_EQ(CountCalls(type), c.withCountFunction && (c.installed || c.held) ? 1 : 0);
            EXPECT_EQ(TotalCountCalls(), CountCalls(type)) << "only the type's own driver is asked";
            // A direct query uses no count cell; those belong to LookupCardCount.
            EXPECT_EQ(fake::Allocations(), 0u);
        }
    }
}

TEST_F(CardInventoryTest, GetCardNumberOfATypeWithoutModuleIsZero) {
    for (int type = 0; type < fake::kDriverTypes; ++type) {
        std::int32_t count = kUnchanged;
        EXPECT_EQ(ZTDevGetCardNumber(type, &count), ZT_OK);
        // The 0 must really be stored, since the variable started as kUnchanged.
        EXPECT_EQ(count, 0) << type;
    }
    EXPECT_EQ(fake::TotalReferences(), 0);
}

TEST_F(CardInventoryTest, ACountCellIsFilledOnceAndReused) {
    InstallDrivers({2, 3, 0, 1, 4});
    // Fifteen lookups in all, yet the check below allows one driver call per type.
    for (int round = 0; round < 3; ++round) {
        for (int type = 0; type < fake::kDriverTypes; ++type) {
            EXPECT_EQ(drivers::LookupCardCount(type), fake::Drivers().count[type]);
        }
    }
    for (int type = 0; type < fake::kDriverTypes; ++type) {
        EXPECT_EQ(CountCalls(type), 1) << type;
        ASSERT_NE(State().countCell[type], nullptr);
        EXPECT_EQ(*State().countCell[type], fake::Drivers().count[type]);
    }
    EXPECT_EQ(fake::LiveCells(), 5u);
    EXPECT_EQ(fake::TotalReferences(), 0);

    fake::Drivers().count[1] = 99;  // a changed driver answer is not seen: the cell is kept
    EXPECT_EQ(drivers::LookupCardCount(1), 3);
}

// The cell is allocated before the driver is asked. When that fails, the caller still gets ZT_OK
// with a count of 0, and nothing is remembered, so the next call starts afresh.
TEST_F(CardInventoryTest, AFailedCountCellGivesZeroQuietlyAndIsRetried) {
    InstallDrivers({2, 3, 0, 1, 4});
    fake::FailNextAllocations(1);
    std::int32_t count = kUnchanged;
    EXPECT_EQ(ZTDevGetCardNumber(1, &count), ZT_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(State().countCell[1], nullptr);
    EXPECT_EQ(CountCalls(1), 0) << "no cell, no query";
    // Unlike a failed working table in ZTDevGetTypeFromIndex, this failure shows no message.
    EXPECT_TRUE(fake::Messages().empty());
    EXPECT_EQ(fake::LiveCells(), 0u);

    EXPECT_EQ(ZTDevGetCardNumber(1, &count), ZT_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(CountCalls(1), 1);
    EXPECT_EQ(fake::LiveCells(), 1u);
}

TEST_F(CardInventoryTest, TheSnapshotReusesCellsQueriesTheRestAndReleasesEveryCell) {
    InstallDrivers({2, 3, 5, 1, 4});
    fake::InstallService();
    // Fills the cells of types 0 and 3 only, leaving types 1, 2 and 5th-placed type 4 for the
    // snapshot to query.
    EXPECT_EQ(drivers::LookupCardCount(0), 2);
    EXPECT_EQ(drivers::LookupCardCount(3), 1);
    fake::Drivers().count[0] = 20;  // the snapshot copies the cell, it does not ask again
    fake::Drivers().count[3] = 10;

    drivers::TakeSnapshot();

    EXPECT_EQ(State().ready, 1);
    const std::int32_t expected[] = {2, 3, 5, 1, 4};
    for (int type = 0; type < fake::kDriverTypes; ++type) {
        EXPECT_EQ(State().cardCount[type], expected[type]) << type;
        EXPECT_EQ(CountCalls(type), 1) << type;
    }
    // The snapshot takes over the counts, so both cells made above must be gone and their pointers
    // cleared.
    EXPECT_EQ(HeldCells(), 0);
    EXPECT_EQ(fake::LiveCells(), 0u);
    EXPECT_EQ(ServiceCalls(fake::ServiceFunction::GetStaticMem), 1);
    EXPECT_EQ(fake::TotalReferences(), 0);

    // From now on counts come from the snapshot without a query or a cell.
    for (int type = 0; type < fake::kDriverTypes; ++type) {
        EXPECT_EQ(drivers::LookupCardCount(type), expected[type]);
    }
    // Two queries came from the lookups before the snapshot and three from the snapshot itself.
    EXPECT_EQ(TotalCountCalls(), 5);
    // Both allocations are the cells of types 0 and 3: the snapshot and the lookups after it
    // needed none.
    EXPECT_EQ(fake::Allocations(), 2u);
}

TEST_F(CardInventoryTest, TheSnapshotCopiesAnExistingDescriptionCell) {
    fake::InstallService();
    std::uint32_t word0 = 0, word1 = 0;
    ASSERT_EQ(ZTDevGetStaticMem(&word0, &word1), ZT_OK);
    // Changed after the description was fetched. A snapshot that asked the service again would
    // pick up this value instead of 0x1000.
    fake::Service().word0 = 0xBAD;

    drivers::TakeSnapshot();

    EXPECT_EQ(ServiceCalls(fake::ServiceFunction::GetStaticMem), 1);
    EXPECT_EQ(State().staticInfo.word0, 0x1000u);
    EXPECT_EQ(State().staticInfo.word1, 0x2000u);
    EXPECT_EQ(State().staticInfo.valid, 1u);
    EXPECT_EQ(State().staticInfoCell, nullptr);
    EXPECT_EQ(fake::LiveCells(), 0u);
}

// One call and its expected result. For a status other than ZT_OK, `type` and `index` are not
// compared; the test then expects both outputs to be untouched.
struct IndexCase {
    std::int32_t cardIndex;
    std::int32_t status;
    std::int32_t type;   // expected outputs on success
    std::int32_t index;
};

struct CountTable {
    const char* label;
    std::int32_t counts[fake::kDriverTypes];
    std::vector<IndexCase> cases;
};

// Each table is answered alike from the count cells and from the snapshot.
TEST_F(CardInventoryTest, TypeFromIndexWalksTheCountsInOrder) {
    // The type chosen is the first whose running total is at least the card index, and the
    // position is the index minus the total before it. With counts 2,3 the totals are 2 and 5:
    // index 3 gives type 1, position 1; index 5 gives position 3; index 6 is past the end. Zero
    // and negative indexes stop at type 0 when its count is not below them, and come back
    // unchanged.
    const CountTable tables[] = {
        {"2,3,0,0,0",
         {2, 3, 0, 0, 0},
         {{1, ZT_OK, 0, 1},
          {2, ZT_OK, 0, 2},
          {3, ZT_OK, 1, 1},
          {5, ZT_OK, 1, 3},
          {6, ZT_NO_CARD_FOUND, 0, 0},
          {INT32_MAX, ZT_NO_CARD_FOUND, 0, 0},
          {0, ZT_OK, 0, 0},
          {-7, ZT_OK, 0, -7},
          {INT32_MIN, ZT_OK, 0, INT32_MIN}}},
        {"0,2,0,0,0",
         {0, 2, 0, 0, 0},
         {{1, ZT_OK, 1, 1}, {2, ZT_OK, 1, 2}, {3, ZT_NO_CARD_FOUND, 0, 0}, {0, ZT_OK, 0, 0}}},
        {"0,0,0,0,3",
         {0, 0, 0, 0, 3},
         {{1, ZT_OK, 4, 1}, {3, ZT_OK, 4, 3}, {4, ZT_NO_CARD_FOUND, 0, 0}}},
        {"all 0",
         {0, 0, 0, 0, 0},
         {{0, ZT_OK, 0, 0}, {1, ZT_NO_CARD_FOUND, 0, 0}, {-1, ZT_OK, 0, -1}}},
        // The total is kept in 64 bits: a 32-bit sum would wrap to INT32_MIN after type 1.
        {"1,INT32_MAX,0,0,0",
         {1, INT32_MAX, 0, 0, 0},
         {{2, ZT_OK, 1, 1}, {INT32_MAX, ZT_OK, 1, INT32_MAX - 1}}},
        {"INT32_MAX twice",
         {INT32_MAX, INT32_MAX, 0, 0, 0},
         {{INT32_MAX, ZT_OK, 0, INT32_MAX}, {1, ZT_OK, 0, 1}}},
        {"INT32_MAX in every type",
         {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
         {{INT32_MAX, ZT_OK, 0, INT32_MAX}}},
        // Past the true total of -2^32 every index is -8; a 32-bit sum would reach 0 again.
        {"INT32_MIN twice",
         {INT32_MIN, INT32_MIN, 0, 0, 0},
         {{0, ZT_NO_CARD_FOUND, 0, 0},
          {INT32_MAX, ZT_NO_CARD_FOUND, 0, 0},
          {INT32_MIN, ZT_OK, 0, INT32_MIN}}},
        // Negative counts are taken as reported: a later type is found once the index passes
        // every earlier total, and its position is then between 1 and its count, so it always
        // fits 32 bits.
        {"-3,2,0,0,0",
         {-3, 2, 0, 0, 0},
         {{-5, ZT_OK, 0, -5},
          {-3, ZT_OK, 0, -3},
          {-2, ZT_OK, 1, 1},
          {-1, ZT_OK, 1, 2},
          {0, ZT_NO_CARD_FOUND, 0, 0}}},
        {"INT32_MIN,INT32_MAX,INT32_MAX,0,0",
         {INT32_MIN, INT32_MAX, INT32_MAX, 0, 0},
         {{-1, ZT_OK, 1, INT32_MAX},
          {0, ZT_OK, 2, 1},
          {INT32_MAX - 1, ZT_OK, 2, INT32_MAX},
          {INT32_MAX, ZT_NO_CARD_FOUND, 0, 0}}},
    };
    for (const CountTable& table : tables) {
        // The lazy round runs first with count cells, the second from the snapshot; drivers are
        // installed anew for each, so neither can lean on the other's counts.
        for (bool snapshot : {false, true}) {
            SCOPED_TRACE(std::string(table.label) + (snapshot ? ", from the snapshot" : ", lazy"));
            const CaseEnd caseEnd{*this};
            InstallDrivers(table.counts);
            if (snapshot) drivers::TakeSnapshot();
            for (const IndexCase& c : table.cases) {
                SCOPED_TRACE("card index " + std::to_string(c.cardIndex));
                std::int32_t type = kUnchanged, index = kUnchanged;
                EXPECT_EQ(ZTDevGetTypeFromIndex(c.cardIndex, &type, &index), c.status);
                // On failure both outputs must keep their old value, even though the table writes
                // 0 for them.
                EXPECT_EQ(type, c.status == ZT_OK ? c.type : kUnchanged);
                EXPECT_EQ(index, c.status == ZT_OK ? c.index : kUnchanged);
            }
            // Exactly five even where the first type already answers, as in "INT32_MAX in every
            // type": all counts are gathered before the walk, and later calls reuse them.
            EXPECT_EQ(TotalCountCalls(), 5) << "each type is asked once at most";
            EXPECT_EQ(fake::TotalReferences(), 0);
            EXPECT_EQ(fake::LiveCells(), snapshot ? 0u : 5u) << "the working table is released";
        }
    }
}

TEST_F(CardInventoryTest, TypeFromIndexFromTheSnapshotTouchesNoModule) {
    InstallDrivers({2, 3, 0, 0, 0});
    fake::InstallService();
    ASSERT_EQ(ZTDevOpenDriver(1), ZT_OK);
    // Baselines are taken after opening, so that its own loads and allocations do not count
    // against the lookup below.
    const std::size_t allocations = fake::Allocations();
    int loads = 0;
    for (const char* module : fake::kDriverModuleNames) loads += fake::Module(module).loads;

    std::int32_t type = kUnchanged, index = kUnchanged;
    // Counts 2,3: index 4 is past type 0's total of 2, which leaves position 2 in type 1.
    EXPECT_EQ(ZTDevGetTypeFromIndex(4, &type, &index), ZT_OK);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(index, 2);

    int loadsAfter = 0;
    for (const char* module : fake::kDriverModuleNames) loadsAfter += fake::Module(module).loads;
    EXPECT_EQ(loadsAfter, loads);
    EXPECT_EQ(TotalCountCalls(), 5);
    EXPECT_EQ(fake::Allocations(), allocations + 1) << "only the working table";
    EXPECT_EQ(fake::LiveCells(), 0u);
}

TEST_F(CardInventoryTest, AFailedWorkingTableShowsTheMessageAndChangesNothing) {
    InstallDrivers({2, 3, 0, 0, 0});
    EXPECT_EQ(drivers::LookupCardCount(0), 2);
    // Copied after type 0's cell is filled, so that the comparison covers a state that already
    // holds something.
    const StateBytes before;
    fake::FailNextAllocations(1);

    std::int32_t type = kUnchanged, index = kUnchanged;
    EXPECT_EQ(ZTDevGetTypeFromIndex(1, &type, &index), ZT_NOT_ENOUGH_SYSTEM_MEMORY);
    EXPECT_EQ(type, kUnchanged);
    EXPECT_EQ(index, kUnchanged);
    EXPECT_EQ(fake::Messages(), std::vector<std::string>{"Error|ZTDevGetTypeFromIndex"});
    EXPECT_TRUE(before == StateBytes());
    // This one call is the lookup of type 0 at the start of the test.
    EXPECT_EQ(TotalCountCalls(), 1) << "no count is asked for without the table";
    EXPECT_EQ(fake::LiveCells(), 1u);

    // The failure leaves nothing behind that blocks a retry: the same function now finds index 4
    // at type 1, position 2, and the message count stays at 1.
    EXPECT_EQ(ZTDevGetTypeFromIndex(4, &type, &index), ZT_OK);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(fake::Messages().size(), 1u);
}

// With the working table but no count cells, every type counts 0 for this call only.
TEST_F(CardInventoryTest, FailedCountCellsInTypeFromIndexCountZeroAndAreRetried) {
    InstallDrivers({2, 3, 0, 0, 0});
    // Attempt 1 is the working table and attempts 2 to 6 are the five count cells. The next call
    // starts at attempt 7, beyond the failing range.
    fake::FailAllocations([](std::size_t n, std::size_t) { return n >= 2 && n <= 6; });
    std::int32_t type = kUnchanged, index = kUnchanged;
    // All five counts are taken as 0, so the total is 0 and index 1 lies past it.
    EXPECT_EQ(ZTDevGetTypeFromIndex(1, &type, &index), ZT_NO_CARD_FOUND);
    EXPECT_EQ(ZTDevGetTypeFromIndex(0, &type, &index), ZT_OK) << "allocations work again";
    EXPECT_EQ(type, 0);
    EXPECT_EQ(index, 0);
    EXPECT_TRUE(fake::Messages().empty());
    // The first call asked no driver because it had no cells. The five calls all come from the
    // second one, which also shows that the zeros were not kept.
    EXPECT_EQ(TotalCountCalls(), 5) << "queried once each, on the retry";

    EXPECT_EQ(ZTDevGetTypeFromIndex(3, &type, &index), ZT_OK);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(index, 1);
    // The five count cells stay for later calls, while the working tables of all three calls have
    // been freed.
    EXPECT_EQ(fake::LiveCells(), 5u);
}

}  // namespace
}  // namespace ztdev::test
