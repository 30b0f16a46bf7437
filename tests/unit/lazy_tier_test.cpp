// The lazy tier's first demands: a count or the description is queried once into a new cell,
// answered from the cell afterwards, and a cell that cannot be allocated is handled as the
// interface says (count 0 and a retry later; message and -10 for the description).
#include <gtest/gtest.h>

#include "fake_modules.h"
#include "fake_platform.h"
#include "frame/library_state.h"
#include "ztdev.h"

namespace {

using ztdev::fake::ServiceFunction;

class LazyTier : public ::testing::Test {
protected:
    void SetUp() override {
        // Detaching before the reset lets the library give up cells from an earlier attach while
        // the fake still keeps account of them. Attaching comes last, so the state starts in the
        // fresh fake world.
        ztdev::frame::ProcessDetach();
        ztdev::fake::ResetAll();
        ztdev::frame::ProcessAttach();
        ztdev::fake::InstallDriver(1, 3);
        ztdev::fake::InstallService();
    }
    void TearDown() override {
        // Cells stay allocated until the detach, so counting live ones before it would fail after
        // a successful query.
        ztdev::frame::ProcessDetach();
        EXPECT_EQ(ztdev::fake::LiveCells(), 0u);
        EXPECT_TRUE(ztdev::fake::Violations().empty());
    }
    static int DescriptionQueries() {
        return ztdev::fake::Service().calls[static_cast<int>(ServiceFunction::GetStaticMem)];
    }
};

TEST_F(LazyTier, CountIsQueriedOnceIntoItsCell) {
    int32_t count = -1;
    ASSERT_EQ(ZTDevGetCardNumber(1, &count), ZT_OK);
    EXPECT_EQ(count, 3);
    // Overwritten so that the second call must deliver the 3 itself; the call counter below shows
    // it came without asking the driver again.
    count = -1;
    ASSERT_EQ(ZTDevGetCardNumber(1, &count), ZT_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(ztdev::fake::Drivers().countCalls[1], 1);
    EXPECT_EQ(ztdev::fake::LiveCells(), 1u);
    // Nobody else holds the driver here, so zero means that the query left no reference behind.
    EXPECT_EQ(ztdev::fake::References("ZT2Ad32.dll"), 0);
}

TEST_F(LazyTier, CountWithoutACellIsZeroAndRetriedNextTime) {
    // Only the next allocation fails, which leaves the second call able to get its cell.
    ztdev::fake::FailNextAllocations(1);
    int32_t count = -1;
    ASSERT_EQ(ZTDevGetCardNumber(1, &count), ZT_OK);
    EXPECT_EQ(count, 0);
    // Without a cell the driver is not even asked, and the caller still gets ZT_OK, with no
    // message shown. The failure is not remembered as a count of 0: the next call returns 3.
    EXPECT_EQ(ztdev::fake::Drivers().countCalls[1], 0);
    EXPECT_TRUE(ztdev::fake::Messages().empty());

    ASSERT_EQ(ZTDevGetCardNumber(1, &count), ZT_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(ztdev::fake::Drivers().countCalls[1], 1);
}

TEST_F(LazyTier, DescriptionIsQueriedOnceIntoItsCell) {
    uint32_t words[2] = {};
    ASSERT_EQ(ZTDevGetStaticMem(&words[0], &words[1]), ZT_OK);
    ASSERT_EQ(ZTDevGetStaticMem(&words[0], &words[1]), ZT_OK);
    EXPECT_EQ(words[0], ztdev::fake::Service().word0);
    EXPECT_EQ(words[1], ztdev::fake::Service().word1);
    EXPECT_EQ(DescriptionQueries(), 1);
}

TEST_F(LazyTier, DescriptionWithoutACellShowsTheMessageAndRetriesNextTime) {
    ztdev::fake::FailNextAllocations(1);
    // Nonzero starting values show that the failed call leaves both words as they were, unlike the
    // count, which is set to 0.
    uint32_t words[2] = {7, 8};
    EXPECT_EQ(ZTDevGetStaticMem(&words[0], &words[1]), ZT_NOT_ENOUGH_SYSTEM_MEMORY);
    EXPECT_EQ(words[0], 7u);
    EXPECT_EQ(words[1], 8u);
    EXPECT_EQ(DescriptionQueries(), 0);
    ASSERT_EQ(ztdev::fake::Messages().size(), 1u);
    EXPECT_EQ(ztdev::fake::Messages()[0], "Error|ZTDevGetStaticMem");

    EXPECT_EQ(ZTDevGetStaticMem(&words[0], &words[1]), ZT_OK);
    // The total is still one after two calls, because the first gave up before reaching the
    // service.
    EXPECT_EQ(DescriptionQueries(), 1);
}

}  // namespace
