// ztdev.hpp on the real library and the fixture modules: the status category, drivers opened
// and closed exactly once however they are moved, driver functions, the card list against
// ZTDevGetTypeFromIndex, and the memory operations with both forms of every failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "expect_failure.h"
#include "integration_test.h"
#include "lazy_state.h"
#include "module_probe.h"
#include "ztdev.hpp"

namespace ztdev::integration {
namespace {

using cpp_test::ExpectCleared;
using cpp_test::ExpectFailure;

// ---- The status category ------------------------------------------------------------------

TEST(StatusCategory, NamesEveryStatusAsTheLibraryDoes) {
    const std::pair<Status, std::int32_t> statuses[] = {
        {Status::Ok, ZT_OK},
        {Status::AllocateDeviceMemoryError, ZT_ALLOCATE_DEVICE_MEMORY_ERROR},
        {Status::LockDeviceMemoryError, ZT_LOCK_DEVICE_MEMORY_ERROR},
        {Status::AccessDeviceMemoryDenied, ZT_ACCESS_DEVICE_MEMORY_DENIED},
        {Status::ParameterInvalid, ZT_PARAMETER_INVALID},
        {Status::NotSupportInterface, ZT_NOT_SUPPORT_INTERFACE},
        {Status::OpenDriverFailed, ZT_OPEN_DRIVER_FAILED},
        {Status::CardHandleInvalid, ZT_CARD_HANDLE_INVALID},
        {Status::NoCardFound, ZT_NO_CARD_FOUND},
        {Status::HwMapMemoryError, ZT_HW_MAP_MEMORY_ERROR},
        {Status::NotEnoughSystemMemory, ZT_NOT_ENOUGH_SYSTEM_MEMORY},
        {Status::HwInitError, ZT_HW_INIT_ERROR},
        {Status::ParameterOutOfBound, ZT_PARAMETER_OUT_OF_BOUND},
        {Status::HwInitI2cError, ZT_HW_INIT_I2C_ERROR},
        {Status::HwInitAdError, ZT_HW_INIT_AD_ERROR},
        {Status::HwBoardTypeError, ZT_HW_BOARD_TYPE_ERROR},
        {Status::SnapShotTimeOut, ZT_SNAP_SHOT_TIME_OUT},
        {Status::InitDdrawError, ZT_INIT_DDRAW_ERROR},
        {Status::InWork, ZT_IN_WORK},
        {Status::NotStartCapture, ZT_NOT_START_CAPTURE},
        {Status::NotStartCaptureEx, ZT_NOT_START_CAPTURE_EX},
        {Status::NotStartSnap, ZT_NOT_START_SNAP},
        {Status::NotStartSnapEx, ZT_NOT_START_SNAP_EX},
        {Status::NotOpenSnapEx, ZT_NOT_OPEN_SNAP_EX},
        {Status::VideoFormatInvalid, ZT_VIDEO_FORMAT_INVALID},
        {Status::NotSupportCardType, ZT_NOT_SUPPORT_CARD_TYPE},
        {Status::FileCreateError, ZT_FILE_CREATE_ERROR},
        {Status::FileInvalid, ZT_FILE_INVALID},
        {Status::VgaBaseInvalid, ZT_VGA_BASE_INVALID},
        {Status::VideoWindowInvalid, ZT_VIDEO_WINDOW_INVALID},
        {Status::InternalError, ZT_INTERNAL_ERROR},
    };
    static_assert(std::is_error_code_enum<Status>::value, "Status converts to error_code");
    EXPECT_STREQ(status_category().name(), "ztdev");
    for (const auto& [status, code] : statuses) {
        SCOPED_TRACE(code);
        EXPECT_EQ(static_cast<std::int32_t>(status), code);
        const std::error_code ec = status;
        EXPECT_EQ(ec.value(), code);
        EXPECT_EQ(&ec.category(), &status_category());
        EXPECT_EQ(ec.message(), ZTDevGetErrorString(code));
        EXPECT_STREQ(to_string(status), ZTDevGetErrorString(code));
        EXPECT_EQ(static_cast<bool>(ec), code != ZT_OK);
    }
    EXPECT_EQ(status_category().message(-31), "ZT_UNKNOWN_STATUS");
}

TEST(StatusCategory, MatchesThePortableConditionsItStandsFor) {
    EXPECT_EQ(make_error_code(Status::ParameterInvalid), std::errc::invalid_argument);
    EXPECT_EQ(make_error_code(Status::ParameterOutOfBound), std::errc::invalid_argument);
    EXPECT_EQ(make_error_code(Status::NotEnoughSystemMemory), std::errc::not_enough_memory);
    EXPECT_NE(make_error_code(Status::OpenDriverFailed), std::errc::invalid_argument);
    EXPECT_NE(make_error_code(Status::OpenDriverFailed), std::errc::not_enough_memory);
    // A code of another category with the same number is another error.
    EXPECT_NE(std::error_code(ZT_OPEN_DRIVER_FAILED, std::generic_category()),
              Status::OpenDriverFailed);
}

TEST(Check, ThrowsForNegativeStatusesOnly) {
    EXPECT_NO_THROW(check(0, "GetDriverVersion"));
    EXPECT_NO_THROW(check(3, "GetDriverVersion"));
    try {
        check(ZT_HW_INIT_ERROR, "GetDriverVersion");
        ADD_FAILURE() << "nothing thrown";
    } catch (const Error& error) {
        EXPECT_EQ(error.status(), Status::HwInitError);
        EXPECT_STREQ(error.what(), "GetDriverVersion: ZT_HW_INIT_ERROR (-11)");
    }
}

// A name built at run time may be gone before the error is read: the error keeps its own copy
// (under AddressSanitizer a kept pointer is a use after free; natively, the overwritten text).
TEST(Error, OwnsTheFunctionNameItReports) {
    std::optional<Error> kept;
    {
        std::string name = std::string("Get") + "DriverVersion" + std::string(40, '!');
        try {
            check(ZT_HW_INIT_ERROR, name.c_str());
        } catch (const Error& error) {
            kept.emplace(error);
        }
        name.assign(name.size(), 'x');
    }
    ASSERT_TRUE(kept.has_value());
    const std::string expected = "GetDriverVersion" + std::string(40, '!');
    EXPECT_EQ(kept->function(), expected);
    EXPECT_EQ(std::string(kept->what()), expected + ": ZT_HW_INIT_ERROR (-11)");
    const Error copy = *kept;
    kept.reset();
    EXPECT_EQ(copy.function(), expected);
    EXPECT_STREQ(Error(Status::InWork, nullptr).function(), "");
}

// ---- Drivers ------------------------------------------------------------------------------

class CppDriverTest : public IntegrationTest {
protected:
    void SetUp() override {
        IntegrationTest::SetUp();
        TakeSnapshotFirst();
    }

    static bool Loaded(int type) { return IsLoaded(kDriverFiles[type]); }
    static const ZtfixModuleRecord& Module(int type) { return Recorder().driver[type]; }
};

TEST_F(CppDriverTest, OpensInTheConstructorAndClosesOnceInTheDestructor) {
    {
        Driver driver(CardType::ZT2A);
        EXPECT_TRUE(driver.is_open());
        EXPECT_EQ(driver.type(), CardType::ZT2A);
        EXPECT_TRUE(Loaded(1));
        std::error_code ec = Status::InWork;
        Driver second(CardType::ZT2A, ec);
        EXPECT_FALSE(ec);
        EXPECT_TRUE(second.is_open());
    }
    EXPECT_FALSE(Loaded(1));
    EXPECT_EQ(Module(1).loads, 1);
    EXPECT_EQ(Module(1).unloads, 1);
}

// Every way of moving leaves exactly one owner of each open, and a Driver the application
// closed early is not closed again. A module that the application holds itself shows any
// close too many: its own reference would be dropped and the module would leave.
TEST_F(CppDriverTest, MovesAndEarlyClosesNeverCloseTwice) {
    ModuleHold hold(kDriverFiles[0]);
    ASSERT_TRUE(hold.held());
    {
        Driver first(CardType::ZT1A);
        Driver moved(std::move(first));
        EXPECT_FALSE(first.is_open());  // NOLINT(bugprone-use-after-move): moved-from is closed
        EXPECT_TRUE(moved.is_open());
        Driver assigned(CardType::ZT1A);
        assigned = std::move(moved);  // closes its own open, takes the other
        EXPECT_FALSE(moved.is_open());  // NOLINT(bugprone-use-after-move): else closed again
        assigned = std::move(assigned);
        EXPECT_TRUE(assigned.is_open());
        Driver early(CardType::ZT1A);
        early.close();
        early.close();
        EXPECT_FALSE(early.is_open());
        std::vector<Driver> drivers;
        for (int i = 0; i < 8; ++i) drivers.emplace_back(CardType::ZT1A);  // moves on growth
    }
    hold.Release();
    EXPECT_FALSE(Loaded(0)) << "a close was missing";
    EXPECT_EQ(Module(0).unloads, 1) << "the held module stayed until the application let go";
}

TEST_F(CppDriverTest, OpenFailuresInBothForms) {
    const CardType outside = static_cast<CardType>(5);
    ExpectFailure({"type outside the five", Status::ParameterOutOfBound, "ZTDevOpenDriver",
                   [&] {
                       try {
                           Driver driver(outside);
                       } catch (const Error& error) {
                           EXPECT_NE(std::string(error.what()).find("card type 5 is none of the five"),
                                     std::string::npos)
                               << error.what();
                           throw;
                       }
                   },
                   [&](std::error_code& ec) {
                       Driver driver(outside, ec);
                       EXPECT_FALSE(driver.is_open());
                   }});
}

TEST_F(CppDriverTest, FindsFunctionsUnderEachDecoration) {
    const Driver driver(CardType::ZT2B);
    const struct {
        Decoration decoration;
        std::int32_t identity;
    } cases[] = {
        {Decoration::None, ZTFIX_IDENTIFY_PLAIN + 2},
        {Decoration::TypeNameFirst, ZTFIX_IDENTIFY_TYPE_FIRST + 2},
        {Decoration::TypeNameLast, ZTFIX_IDENTIFY_TYPE_LAST + 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identity);
        EXPECT_EQ(driver.function<std::int32_t()>("Identify", c.decoration)(), c.identity);
        std::error_code ec = Status::InWork;
        auto* identify = driver.function<std::int32_t()>("Identify", c.decoration, ec);
        EXPECT_FALSE(ec);
        ASSERT_NE(identify, nullptr);
        EXPECT_EQ(identify(), c.identity);
    }
    char* text = driver.function<char*()>("DriverDescribe")();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "ZT2B driver");
    driver.function<void(char*)>("DriverRelease")(text);
}

TEST_F(CppDriverTest, FunctionFailuresInBothForms) {
    Driver driver(CardType::ZT1A);
    const std::string tooLong(100, 'x');
    Driver closed(CardType::ZT1A);
    closed.close();
    const struct {
        const char* label;
        const Driver* driver;
        const char* name;
        Status status;
    } cases[] = {
        {"not exported", &driver, "NoSuchFunction", Status::NotSupportInterface},
        {"composed name too long", &driver, tooLong.c_str(), Status::NotSupportInterface},
        {"null name", &driver, nullptr, Status::ParameterInvalid},
        // The driver is loaded (by `driver`), but a closed Driver does not hand out addresses.
        {"closed driver", &closed, "Identify", Status::OpenDriverFailed},
    };
    for (const auto& c : cases) {
        ExpectFailure({c.label, c.status, "ZTDevGetFuncAddr",
                       [&] { (void)c.driver->function<std::int32_t()>(c.name, Decoration::TypeNameFirst); },
                       [&](std::error_code& ec) {
                           EXPECT_EQ(c.driver->function<std::int32_t()>(
                                         c.name, Decoration::TypeNameFirst, ec),
                                     nullptr);
                       }});
    }
}

TEST_F(CppDriverTest, AFailedLookupNamesTheFunctionAndItsDecoration) {
    const Driver driver(CardType::ZT1A);
    Driver closed(CardType::ZT2A);
    closed.close();
    const struct {
        const Driver* driver;
        Decoration decoration;
        const char* words[2];
    } cases[] = {
        {&driver, Decoration::None, {"NoSuchFunction, looked up as NoSuchFunction (as given)",
                                     "is not exported by the ZT1A driver (ZT1Ad32.dll)"}},
        {&driver, Decoration::TypeNameFirst,
         {"looked up as ZT1ANoSuchFunction (type name first)", "ZT1Ad32.dll"}},
        {&driver, Decoration::TypeNameLast,
         {"looked up as NoSuchFunctionZT1A (type name last)", "ZT1Ad32.dll"}},
        {&closed, Decoration::TypeNameFirst,
         {"ZT2ANoSuchFunction (type name first)", "in a Driver that is not open"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words[0]);
        try {
            (void)c.driver->function<void()>("NoSuchFunction", c.decoration);
            ADD_FAILURE() << "nothing thrown";
        } catch (const Error& error) {
            const std::string what = error.what();
            EXPECT_EQ(what.rfind("ZTDevGetFuncAddr: ", 0), 0u) << what;
            for (const char* word : c.words) EXPECT_NE(what.find(word), std::string::npos) << what;
        }
    }
}

// ---- Card inventory -----------------------------------------------------------------------

class CppInventoryTest : public IntegrationTest {
protected:
    void SetUp() override {
        IntegrationTest::SetUp();
        ReturnToLazyState();
    }

    static void SetCounts(const std::int32_t (&counts)[kCardTypes]) {
        for (int type = 0; type < kCardTypes; ++type) Recorder().cardCount[type] = counts[type];
    }
};

TEST_F(CppInventoryTest, CardCountInBothForms) {
    SetCounts({7, 0, 123456, 1, -2});
    const std::int32_t expected[kCardTypes] = {7, 0, 123456, 1, -2};
    for (int type = 0; type < kCardTypes; ++type) {
        EXPECT_EQ(card_count(card_types[type]), expected[type]);
        std::error_code ec = Status::InWork;
        EXPECT_EQ(card_count(card_types[type], ec), expected[type]);
        EXPECT_FALSE(ec);
    }
    ExpectFailure({"type outside the five", Status::ParameterOutOfBound, "ZTDevGetCardNumber",
                   [] { (void)card_count(static_cast<CardType>(-1)); },
                   [](std::error_code& ec) { EXPECT_EQ(card_count(static_cast<CardType>(-1), ec), 0); }});
}

// cards() lists exactly the indexes 1, 2, ... that ZTDevGetTypeFromIndex answers, with its
// type and position, and ends where it answers ZT_NO_CARD_FOUND; on the count tables of the
// library's own tests, negative counts included.
TEST_F(CppInventoryTest, CardsAgreeWithTypeFromIndex) {
    const struct {
        const char* label;
        std::int32_t counts[kCardTypes];
    } tables[] = {
        {"2,3,0,0,0", {2, 3, 0, 0, 0}},
        {"0,2,0,0,0", {0, 2, 0, 0, 0}},
        {"0,0,0,0,3", {0, 0, 0, 0, 3}},
        {"all 0", {0, 0, 0, 0, 0}},
        {"-3,2,0,0,0", {-3, 2, 0, 0, 0}},
        {"-3,5,0,0,0", {-3, 5, 0, 0, 0}},
        {"5,-3,2,0,0", {5, -3, 2, 0, 0}},
        {"INT32_MIN twice", {INT32_MIN, INT32_MIN, 0, 0, 0}},
        {"INT32_MIN,INT32_MAX,4,0,0", {INT32_MIN, INT32_MAX, 4, 0, 0}},
        {"1,1,1,1,1000", {1, 1, 1, 1, 1000}},
    };
    for (const auto& table : tables) {
        SCOPED_TRACE(table.label);
        ReturnToLazyState();
        SetCounts(table.counts);
        const std::vector<Card> listed = cards();
        std::error_code ec = Status::InWork;
        EXPECT_EQ(cards(ec), listed);
        EXPECT_FALSE(ec);
        std::int32_t index = 1;
        for (const Card& card : listed) {
            std::int32_t type = -1, position = -1;
            ASSERT_EQ(ZTDevGetTypeFromIndex(index, &type, &position), ZT_OK) << index;
            EXPECT_EQ(card, (Card{index, static_cast<CardType>(type), position})) << index;
            EXPECT_EQ(card_at(index), card);
            EXPECT_EQ(card_at(index, ec), card);
            EXPECT_FALSE(ec);
            ++index;
        }
        std::int32_t type = -1, position = -1;
        EXPECT_EQ(ZTDevGetTypeFromIndex(index, &type, &position), ZT_NO_CARD_FOUND)
            << "the list ends before card " << index;
        ExpectFailure({"past the last card", Status::NoCardFound, "ZTDevGetTypeFromIndex",
                       [&] { (void)card_at(index); },
                       [&](std::error_code& code) {
                           EXPECT_EQ(card_at(index, code), (Card{0, CardType::ZT1A, 0}));
                       }});
    }
}

TEST_F(CppInventoryTest, ATotalTooLargeToListIsALengthError) {
    const struct {
        const char* label;
        std::int32_t counts[kCardTypes];
    } tables[] = {
        {"one more than max_cards", {static_cast<std::int32_t>(max_cards), 1, 0, 0, 0}},
        {"INT32_MAX twice", {INT32_MAX, INT32_MAX, 0, 0, 0}},
        {"INT32_MAX in every type", {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}},
        {"INT32_MIN,INT32_MAX,INT32_MAX,0,0", {INT32_MIN, INT32_MAX, INT32_MAX, 0, 0}},
    };
    for (const auto& table : tables) {
        SCOPED_TRACE(table.label);
        ReturnToLazyState();
        SetCounts(table.counts);
        EXPECT_THROW((void)cards(), std::length_error);
        std::error_code ec;
        EXPECT_TRUE(cards(ec).empty());
        EXPECT_EQ(ec, std::errc::value_too_large);
    }
    ReturnToLazyState();
    SetCounts({static_cast<std::int32_t>(max_cards) - 1, 1, 0, 0, 0});
    const std::vector<Card> listed = cards();
    ASSERT_EQ(listed.size(), static_cast<std::size_t>(max_cards));
    EXPECT_EQ(listed.back(), (Card{static_cast<std::int32_t>(max_cards), CardType::ZT2A, 1}));
}

// ---- Memory -------------------------------------------------------------------------------

class CppMemoryTest : public IntegrationTest {
protected:
    void SetUp() override {
        IntegrationTest::SetUp();
        ReturnToLazyState();
    }
    static std::int32_t Calls(ZtfixServiceFunction function) { return Recorder().calls[function]; }
};

TEST_F(CppMemoryTest, DynamicMemoryInBothForms) {
    int block = 0;
    alloc_dynamic_memory(&block);
    EXPECT_EQ(Recorder().lastBlock, &block);
    free_dynamic_memory(&block);
    ExpectCleared([&](std::error_code& ec) { alloc_dynamic_memory(&block, ec); });
    ExpectCleared([&](std::error_code& ec) { free_dynamic_memory(&block, ec); });
    EXPECT_EQ(Calls(ZTFIX_DYNAMIC_MEM_ALLOC), 2);
    EXPECT_EQ(Calls(ZTFIX_DYNAMIC_MEM_FREE), 2);

    ExpectFailure({"alloc, null block", Status::ParameterInvalid, "ZTDevAllocDynamicMem",
                   [] { alloc_dynamic_memory(nullptr); },
                   [](std::error_code& ec) { alloc_dynamic_memory(nullptr, ec); }});
    ExpectFailure({"free, null block", Status::ParameterInvalid, "ZTDevFreeDynamicMem",
                   [] { free_dynamic_memory(nullptr); },
                   [](std::error_code& ec) { free_dynamic_memory(nullptr, ec); }});
    Recorder().answer[ZTFIX_DYNAMIC_MEM_ALLOC] = 0;
    Recorder().answer[ZTFIX_DYNAMIC_MEM_FREE] = 0;
    ExpectFailure({"alloc refused", Status::InternalError, "ZTDevAllocDynamicMem",
                   [&] { alloc_dynamic_memory(&block); },
                   [&](std::error_code& ec) { alloc_dynamic_memory(&block, ec); }});
    ExpectFailure({"free refused", Status::InternalError, "ZTDevFreeDynamicMem",
                   [&] { free_dynamic_memory(&block); },
                   [&](std::error_code& ec) { free_dynamic_memory(&block, ec); }});
}

TEST_F(CppMemoryTest, StaticMemoryDescriptionAndItsInvalidWords) {
    Recorder().staticWord0 = 0x00400000;
    Recorder().staticWord1 = 7;
    const StaticMemDescription words = static_memory();
    EXPECT_EQ(words.word0, 0x00400000u);
    EXPECT_EQ(words.word1, 7u);

    // Not valid: the words the service left are still reported, in what() and by the
    // error_code form.
    set_static_memory(0);
    Recorder().answer[ZTFIX_GET_STATIC_MEM] = 0;
    Recorder().staticWord0 = 0xABCD;
    Recorder().staticWord1 = 0x12;
    try {
        (void)static_memory();
        ADD_FAILURE() << "nothing thrown";
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), Status::AllocateDeviceMemoryError);
        EXPECT_STREQ(error.what(), "ZTDevGetStaticMem: ZT_ALLOCATE_DEVICE_MEMORY_ERROR (-1), "
                                   "word0 0x0000ABCD, word1 0x00000012");
    }
    std::error_code ec;
    const StaticMemDescription invalid = static_memory(ec);
    EXPECT_EQ(ec, Status::AllocateDeviceMemoryError);
    EXPECT_EQ(invalid.word0, 0xABCDu);
    EXPECT_EQ(invalid.word1, 0x12u);
}

TEST_F(CppMemoryTest, SetAndFillInBothForms) {
    ModuleHold service(kServiceFile);  // fill reaches only a service that is already loaded
    ASSERT_TRUE(service.held());
    set_static_memory(0x2000);
    EXPECT_EQ(Recorder().lastSetting, 0x2000u);
    fill_static_memory(16, 32, 0xA5);
    EXPECT_EQ(Recorder().lastFill[0], 16u);
    EXPECT_EQ(Recorder().lastFill[1], 32u);
    EXPECT_EQ(Recorder().lastFill[2], 0xA5u);
    ExpectCleared([](std::error_code& ec) { set_static_memory(1, ec); });
    ExpectCleared([](std::error_code& ec) { fill_static_memory(0, 1, 0xFF, ec); });

    Recorder().answer[ZTFIX_SET_STATIC_MEM] = 0;
    Recorder().answer[ZTFIX_FILL_STATIC_MEM] = 0;
    ExpectFailure({"set refused", Status::InternalError, "ZTDevSetStaticMem",
                   [] { set_static_memory(1); },
                   [](std::error_code& ec) { set_static_memory(1, ec); }});
    ExpectFailure({"fill refused", Status::InternalError, "ZTDevFillStaticMem",
                   [] { fill_static_memory(0, 1, 0); },
                   [](std::error_code& ec) { fill_static_memory(0, 1, 0, ec); }});
    service.Release();
    Recorder().answer[ZTFIX_FILL_STATIC_MEM] = 1;
    ExpectFailure({"fill, service not loaded", Status::OpenDriverFailed, "ZTDevFillStaticMem",
                   [] { fill_static_memory(0, 1, 0); },
                   [](std::error_code& ec) { fill_static_memory(0, 1, 0, ec); }});
}

// The lock fixture writes what the recorder says into the block; locked memory is any
// address it hands out.
class CppLockTest : public CppMemoryTest {
protected:
    void SetUp() override {
        CppMemoryTest::SetUp();
        service_.emplace(kServiceFile);  // lock and unlock reach only a loaded service
        ASSERT_TRUE(service_->held());
        Recorder().lockWrites = 1;
        Recorder().lockAllocated = 1;
        Recorder().lockAddress = &memory_;
    }
    void TearDown() override {
        service_.reset();
        CppMemoryTest::TearDown();
    }

    int memory_ = 0;
    std::optional<ModuleHold> service_;
};

TEST_F(CppLockTest, LocksInTheConstructorAndUnlocksOnceInTheDestructor) {
    {
        StaticMemLock lock(64);
        EXPECT_TRUE(lock.owns_lock());
        EXPECT_EQ(lock.address(), &memory_);
        EXPECT_EQ(lock.block().request, 64u);
        EXPECT_EQ(lock.block().allocated, 1u);
        std::uint32_t seenRequest = 0;
        std::memcpy(&seenRequest, Recorder().lockBlockSeen + 4, sizeof seenRequest);
        EXPECT_EQ(seenRequest, 64u) << "the service was handed the request";
        EXPECT_EQ(Calls(ZTFIX_STATIC_MEM_UNLOCK), 0);
    }
    EXPECT_EQ(Calls(ZTFIX_STATIC_MEM_LOCK), 1);
    EXPECT_EQ(Calls(ZTFIX_STATIC_MEM_UNLOCK), 1);
}

TEST_F(CppLockTest, MovesAndEarlyUnlocksNeverUnlockTwice) {
    {
        StaticMemLock first(8);
        StaticMemLock moved(std::move(first));
        EXPECT_FALSE(first.owns_lock());  // NOLINT(bugprone-use-after-move)
        EXPECT_EQ(first.address(), nullptr) << "a moved-from lock holds no address";
        EXPECT_EQ(moved.address(), &memory_);
        StaticMemLock assigned(8);
        assigned = std::move(moved);  // unlocks its own lock, takes the other
        EXPECT_EQ(moved.address(), nullptr);  // NOLINT(bugprone-use-after-move)
        EXPECT_EQ(assigned.address(), &memory_);
        EXPECT_EQ(Calls(ZTFIX_STATIC_MEM_UNLOCK), 1);
        StaticMemLock early(8);
        early.unlock();
        early.unlock();
        EXPECT_EQ(Calls(ZTFIX_STATIC_MEM_UNLOCK), 2);
        std::error_code ec = Status::InWork;
        early.unlock(ec);
        EXPECT_FALSE(ec);
    }
    EXPECT_EQ(Calls(ZTFIX_STATIC_MEM_LOCK), 3);
    EXPECT_EQ(Calls(ZTFIX_STATIC_MEM_UNLOCK), 3);
}

TEST_F(CppLockTest, AnEmptyRequestOwnsNothing) {
    {
        StaticMemLock lock(0);
        EXPECT_FALSE(lock.owns_lock());
        EXPECT_EQ(lock.address(), nullptr);
        std::error_code ec = Status::InWork;
        StaticMemLock coded(0, ec);
        EXPECT_FALSE(ec);
        EXPECT_FALSE(coded.owns_lock());
    }
    EXPECT_EQ(Calls(ZTFIX_STATIC_MEM_LOCK), 0);
    EXPECT_EQ(Calls(ZTFIX_STATIC_MEM_UNLOCK), 0);
}

TEST_F(CppLockTest, LockFailuresInBothFormsUnlockNothing) {
    const struct {
        const char* label;
        std::uint32_t allocated;
        void* address;
        Status status;
    } cases[] = {
        {"no device memory allocated", 0, &memory_, Status::AllocateDeviceMemoryError},
        {"no address", 1, nullptr, Status::LockDeviceMemoryError},
    };
    for (const auto& c : cases) {
        Recorder().lockAllocated = c.allocated;
        Recorder().lockAddress = c.address;
        ExpectFailure({c.label, c.status, "ZTDevStaticMemLock", [] { StaticMemLock lock(16); },
                       [](std::error_code& ec) {
                           StaticMemLock lock(16, ec);
                           EXPECT_FALSE(lock.owns_lock());
                       }});
    }
    service_.reset();
    ExpectFailure({"service not loaded", Status::OpenDriverFailed, "ZTDevStaticMemLock",
                   [] { StaticMemLock lock(16); },
                   [](std::error_code& ec) { StaticMemLock lock(16, ec); }});
    EXPECT_EQ(Calls(ZTFIX_STATIC_MEM_UNLOCK), 0);
}

// A refused unlock leaves the lock owned, for the program to unlock again; the destructor does
// not try again behind its back.
TEST_F(CppLockTest, ARefusedUnlockKeepsTheLock) {
    for (const bool again : {true, false}) {
        Recorder().calls[ZTFIX_STATIC_MEM_UNLOCK] = 0;
        {
            StaticMemLock lock(16);
            Recorder().answer[ZTFIX_STATIC_MEM_UNLOCK] = 0;
            ExpectFailure({"unlock refused", Status::InternalError, "ZTDevStaticMemUnlock",
                           [&] { lock.unlock(); },
                           [&](std::error_code& ec) { lock.unlock(ec); }});
            EXPECT_TRUE(lock.owns_lock());
            Recorder().answer[ZTFIX_STATIC_MEM_UNLOCK] = 1;
            if (again) {
                lock.unlock();
                EXPECT_FALSE(lock.owns_lock());
            }
        }
        EXPECT_EQ(Calls(ZTFIX_STATIC_MEM_UNLOCK), again ? 3 : 2);
    }
}

}  // namespace
}  // namespace ztdev::integration
