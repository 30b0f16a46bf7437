// ztdev.hpp against the simulated card kit (ZTSIM_CARDS=0,2,1,0,0 from the test's
// environment): the card list, the drivers' functions through function<>, a failing driver
// function through check(), and static memory locked, filled and unlocked by its guard.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <unordered_set>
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

// Every success, through every form, leaves a code that equals Status::Ok and is false.
TEST(CppKit, SuccessIsStatusOk) {
    std::error_code ec = ztdev::Status::InWork;
    const ztdev::Driver driver(CardType::ZT2A, ec);
    EXPECT_TRUE(ec == ztdev::Status::Ok && !ec);
    ec = ztdev::Status::InWork;
    EXPECT_EQ(ztdev::card_count(CardType::ZT2A, ec), 2);
    EXPECT_TRUE(ec == ztdev::Status::Ok && !ec);
    for (const std::int32_t status : {0, 1, 7}) {  // drivers may answer positive successes
        ec = ztdev::Status::InWork;
        EXPECT_TRUE(ztdev::check(status, ec));
        EXPECT_TRUE(ec == ztdev::Status::Ok && !ec) << status;
    }
    EXPECT_FALSE(ztdev::check(ZT_HW_INIT_ERROR, ec));
    EXPECT_EQ(ec, ztdev::Status::HwInitError);
    EXPECT_FALSE(ztdev::check(-100, ec));
    EXPECT_TRUE(ec && ec.category() == ztdev::status_category());
}

TEST(CppKit, CardsOrderAndHash) {
    const std::vector<ztdev::Card> listed = ztdev::cards();
    ASSERT_EQ(listed.size(), 3u);
    const std::set<ztdev::Card> ordered(listed.rbegin(), listed.rend());
    EXPECT_TRUE(std::equal(ordered.begin(), ordered.end(), listed.begin(), listed.end()));
    const std::unordered_set<ztdev::Card> hashed(listed.begin(), listed.end());
    EXPECT_EQ(hashed.size(), 3u);
    EXPECT_EQ(hashed.count(ztdev::Card{3, CardType::ZT2B, 1}), 1u);
    EXPECT_EQ(hashed.count(ztdev::Card{3, CardType::ZT2A, 1}), 0u);
    // Each field goes into the hash: cards that differ in one field alone hash apart.
    const std::hash<ztdev::Card> hash;
    const ztdev::Card card{3, CardType::ZT2B, 1};
    for (const ztdev::Card& other : {ztdev::Card{4, CardType::ZT2B, 1},
                                     ztdev::Card{3, CardType::ZT2A, 1},
                                     ztdev::Card{3, CardType::ZT2B, 2}}) {
        EXPECT_NE(hash(card), hash(other)) << other.index << " " << other.position;
    }
    // Index first, then type, then position.
    EXPECT_LT((ztdev::Card{1, CardType::MQ5Box, 9}), (ztdev::Card{2, CardType::ZT1A, 1}));
    EXPECT_LT((ztdev::Card{2, CardType::ZT1A, 9}), (ztdev::Card{2, CardType::ZT2A, 1}));
    EXPECT_LT((ztdev::Card{2, CardType::ZT2A, 1}), (ztdev::Card{2, CardType::ZT2A, 2}));
    EXPECT_FALSE((ztdev::Card{2, CardType::ZT2A, 1}) < (ztdev::Card{2, CardType::ZT2A, 1}));
}

// A lock taken through a Driver keeps the memory service loaded however long it outlives
// the Driver; its unlock then works, and the service goes with the lock.
TEST(CppKit, ALockOutlivesItsDriver) {
    ztdev::set_static_memory(4096);
    for (const bool member : {true, false}) {
        std::optional<ztdev::StaticMemLock> lock;
        {
            const ztdev::Driver driver(CardType::ZT2B);
            if (member) {
                lock.emplace(driver.lock_static_memory(4096));
            } else {
                lock.emplace(driver, 4096);
            }
        }
        EXPECT_TRUE(ztsim_test::IsLoaded("Rvxmemsv.dll"));
        ztdev::fill_static_memory(0, 4, 0x11);
        lock->unlock();
        EXPECT_FALSE(ztsim_test::IsLoaded("Rvxmemsv.dll"));
        EXPECT_FALSE(ztsim_test::IsLoaded("ZT2Bd32.dll"));
        ztdev::set_static_memory(4096);  // the service was left unlocked
    }
    {
        std::error_code ec;
        std::optional<ztdev::Driver> driver(std::in_place, CardType::ZT2B);
        ztdev::StaticMemLock lock(*driver, 16, ec);
        ASSERT_FALSE(ec);
        driver.reset();
        // Destroyed still locked: unlocked, and the driver it kept closed.
    }
    EXPECT_FALSE(ztsim_test::IsLoaded("Rvxmemsv.dll"));
    ztdev::set_static_memory(4096);
}

// Static-memory refusals say which request was refused and, without the service, what to do.
TEST(CppKit, StaticMemoryRefusalsSayWhatWasAsked) {
    const std::string not_loaded =
        " not made: the memory service Rvxmemsv.dll is not loaded in this process; keep a "
        "Driver open while you use static memory";
    const auto message = [](auto&& call) {
        try {
            call();
        } catch (const ztdev::Error& error) {
            return std::string(error.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message([] { ztdev::StaticMemLock lock(16); }),
              "ZTDevStaticMemLock: ZT_OPEN_DRIVER_FAILED (-6): the lock of 16" + not_loaded);
    EXPECT_EQ(message([] { ztdev::fill_static_memory(1, 2, 3); }),
              "ZTDevFillStaticMem: ZT_OPEN_DRIVER_FAILED (-6): the fill of 0x00000001, "
              "0x00000002 with 0x03" + not_loaded);
    std::optional<ztdev::Driver> closed(std::in_place, CardType::ZT2A);
    const ztdev::Driver& through = *closed;
    ztdev::Driver moved(std::move(*closed));
    EXPECT_EQ(message([&] { ztdev::StaticMemLock lock(through, 16); }),
              "ZTDevStaticMemLock: ZT_OPEN_DRIVER_FAILED (-6): the lock of 16 not made: the "
              "Driver it was taken through is not open");
    ztdev::set_static_memory(4096);
    EXPECT_EQ(message([&] { (void)moved.lock_static_memory(8192); }),
              "ZTDevStaticMemLock: ZT_LOCK_DEVICE_MEMORY_ERROR (-2): the memory service "
              "Rvxmemsv.dll refused the lock of 8192");
    ztdev::StaticMemLock lock = moved.lock_static_memory(16);
    EXPECT_EQ(message([] { ztdev::set_static_memory(8192); }),
              "ZTDevSetStaticMem: ZT_INTERNAL_ERROR (-30): the memory service Rvxmemsv.dll "
              "refused the setting 0x00002000");  // the kit refuses while locked
    struct {
        std::uint32_t size = 64, reserved = 0;
        void* address = nullptr;
    } block;
    ztdev::alloc_dynamic_memory(&block);
    ztdev::free_dynamic_memory(&block);
    const std::string twice = message([&] { ztdev::free_dynamic_memory(&block); });
    EXPECT_EQ(twice.rfind("ZTDevFreeDynamicMem: ZT_INTERNAL_ERROR (-30): the memory service "
                          "Rvxmemsv.dll refused the free of the block at 0x", 0),
              0u)
        << twice;
    EXPECT_EQ(message([] { ztdev::alloc_dynamic_memory(nullptr); }),
              "ZTDevAllocDynamicMem: ZT_PARAMETER_INVALID (-4)");  // the library refuses it
    {
        ztsim_test::ScopedVariable failing("ZTSIM_FAIL", "RvxStaticMemUnlock");
        const std::string refused = message([&] { lock.unlock(); });
        EXPECT_EQ(refused.rfind("ZTDevStaticMemUnlock: ZT_INTERNAL_ERROR (-30): the memory "
                                "service Rvxmemsv.dll refused the unlock of the lock of 16 at ",
                                0),
                  0u)
            << refused;
        EXPECT_TRUE(lock.owns_lock());
    }
    lock.unlock();  // asked again by the program, not behind its back
    EXPECT_FALSE(lock.owns_lock());
}

}  // namespace
