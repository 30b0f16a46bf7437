// Process attach and detach: the state is zeroed on attach, and detach releases each cell that
// is still held exactly once and touches nothing else.
#include <cstdint>

#include "drivers/card_inventory.h"
#include "library_fixture.h"

namespace ztdev::test {
namespace {

using LifetimeTest = LibraryTest;

TEST_F(LifetimeTest, TheStateIsOneProcessWideRecord) { EXPECT_EQ(&frame::State(), &State()); }

TEST_F(LifetimeTest, AttachZeroesTheWholeState) {
    InstallDrivers({2, 3, 0, 1, 4});
    fake::InstallService();
    ASSERT_EQ(ZTDevOpenDriver(0), ZT_OK);
    ASSERT_EQ(State().ready, 1);

    frame::ProcessAttach();
    const frame::LibraryState zero{};
    EXPECT_EQ(std::memcmp(&State(), &zero, sizeof(zero)), 0);
}

TEST_F(LifetimeTest, AttachAndDetachWithoutACallReleaseNothing) {
    frame::ProcessDetach();
    EXPECT_EQ(fake::Allocations(), 0u);
    EXPECT_EQ(fake::TotalReferences(), 0);
    EXPECT_TRUE(fake::Messages().empty());
}

TEST_F(LifetimeTest, DetachReleasesEveryCellOnceAndKeepsTheRest) {
    InstallDrivers({2, 3, 0, 1, 4});
    fake::InstallService();
    fake::HoldModule("ZT2Bd32.dll");  // a driver the application keeps open
    for (std::int32_t type = 0; type < 5; ++type) drivers::LookupCardCount(type);
    std::uint32_t word0 = 0, word1 = 0;
    ASSERT_EQ(ZTDevGetStaticMem(&word0, &word1), ZT_OK);
    ASSERT_EQ(fake::LiveCells(), 6u);
    State().cardCount[3] = 77;  // a snapshot value, which detach leaves alone
    State().staticInfo.word0 = 88;

    frame::ProcessDetach();
    EXPECT_EQ(fake::LiveCells(), 0u);
    EXPECT_EQ(HeldCells(), 0);
    EXPECT_EQ(State().cardCount[3], 77);
    EXPECT_EQ(State().staticInfo.word0, 88u);
    EXPECT_EQ(DriverRefs(2), 1) << "open drivers stay loaded";

    frame::ProcessDetach();  // a second detach finds nothing to release (no double free)
    EXPECT_EQ(fake::Violations(), std::vector<std::string>{});
}

TEST_F(LifetimeTest, AfterASnapshotDetachReleasesNothing) {
    InstallDrivers({2, 3, 0, 1, 4});
    fake::InstallService();
    std::int32_t count = 0;
    ASSERT_EQ(ZTDevGetCardNumber(1, &count), ZT_OK);
    ASSERT_EQ(ZTDevOpenDriver(1), ZT_OK);
    ASSERT_EQ(fake::LiveCells(), 0u);
    const StateBytes before;

    frame::ProcessDetach();
    EXPECT_TRUE(before == StateBytes()) << "the snapshot stays";
    EXPECT_EQ(DriverRefs(1), 1);
}

}  // namespace
}  // namespace ztdev::test
