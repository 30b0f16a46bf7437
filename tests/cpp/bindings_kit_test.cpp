// ztdev.hpp against the simulated card kit (ZTSIM_CARDS=0,2,1,0,0 from the test's
// environment): the card list, the drivers' functions through function<>, a failing driver
// function through check(), and static memory locked, filled and unlocked by its guard.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <system_error>
#include <vector>

#include "sim_modules.h"
#include "ztdev.hpp"
#include "ztdev_sim_kit.h"

namespace {

using ztdev::CardType;
using ztdev::Decoration;

TEST(CppKit, CardsFollowTheSimulatedCounts) {
    const std::vector<ztdev::Card> expected = {
        {1, CardType::ZT2A, 1}, {2, CardType::ZT2A, 2}, {3, CardType::ZT2B, 1}};
    EXPECT_EQ(ztdev::cards(), expected);
    EXPECT_EQ(ztdev::card_count(CardType::ZT2A), 2);
}

TEST(CppKit, DriverFunctionsUnderTheirDecorations) {
    const ztdev::Driver driver(CardType::ZT2A);
    std::uint32_t version = 0;
    ztdev::check(driver.function<std::int32_t(std::uint32_t*)>(
                     "GetDriverVersion", Decoration::TypeNameFirst)(&version),
                 "GetDriverVersion");
    EXPECT_EQ(version, ZTSIM_DRIVER_VERSION);

    auto* fill = driver.function<std::int32_t(std::int32_t, std::uint8_t*, std::uint32_t,
                                              std::uint32_t, std::uint32_t)>(
        "FillTestPattern", Decoration::TypeNameLast);
    std::uint8_t frame[4][8] = {};
    ASSERT_EQ(fill(2, &frame[0][0], 8, 4, 8), ZT_OK);
    EXPECT_EQ(frame[3][5], static_cast<std::uint8_t>(5 + 3 + 16 * 2 + 64 * 1));

    ZtSimDriverInfo info{};
    ASSERT_EQ(driver.function<std::int32_t(ZtSimDriverInfo*)>("GetDriverInfo")(&info), ZT_OK);
    EXPECT_STREQ(info.typeName, "ZT2A");
    EXPECT_EQ(info.cardCount, 2);

    // The kit's drivers name the failure in their status, which check() turns into an Error.
    ztsim_test::ScopedVariable failing("ZTSIM_FAIL", "ZT2AGetDriverVersion");
    try {
        ztdev::check(driver.function<std::int32_t(std::uint32_t*)>(
                         "GetDriverVersion", Decoration::TypeNameFirst)(&version),
                     "ZT2AGetDriverVersion");
        ADD_FAILURE() << "nothing thrown";
    } catch (const ztdev::Error& error) {
        EXPECT_EQ(error.code(), ztdev::Status::HwInitError);
        EXPECT_STREQ(error.what(), "ZT2AGetDriverVersion: ZT_HW_INIT_ERROR (-11)");
    }
}

TEST(CppKit, StaticMemoryUnderItsGuard) {
    ztdev::set_static_memory(4096);
    EXPECT_EQ(ztdev::static_memory().word0, 4096u);
    const ztdev::Driver driver(CardType::ZT2B);  // holds the memory service loaded
    {
        ztdev::StaticMemLock lock(4096);
        ASSERT_NE(lock.address(), nullptr);
        ztdev::fill_static_memory(10, 4, 0x7E);
        const auto* region = static_cast<const std::uint8_t*>(lock.address());
        EXPECT_EQ(region[9], 0);
        EXPECT_EQ(region[10], 0x7E);
        EXPECT_EQ(region[13], 0x7E);
        EXPECT_EQ(region[14], 0);
        std::error_code ec;
        ztdev::set_static_memory(8192, ec);
        EXPECT_EQ(ec, ztdev::Status::InternalError) << "the kit refuses while locked";
        EXPECT_THROW(ztdev::StaticMemLock(8192), ztdev::Error) << "larger than the region";
    }
    ztdev::set_static_memory(8192);  // unlocked by the guard
    {
        ztsim_test::ScopedVariable failing("ZTSIM_FAIL", "RvxStaticMemLock");
        std::error_code ec;
        const ztdev::StaticMemLock lock(16, ec);
        EXPECT_EQ(ec, ztdev::Status::LockDeviceMemoryError);
        EXPECT_FALSE(lock.owns_lock());
    }
}

}  // namespace
