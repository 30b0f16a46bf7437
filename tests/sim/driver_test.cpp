// The simulated drivers: counts and failures from the environment, the test pattern, and
// unloading.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim_modules.h"
#include "ztdev.h"
#include "ztdev_sim_kit.h"

using namespace ztsim_test;

namespace {

// The position in this table is the card type number, and kFiles runs parallel to it. File names
// are listed in full because they follow no single pattern: the last one has no "d32".
const char* const kTypes[] = {"ZT1A", "ZT2A", "ZT2B", "MQ505", "MQ5Box"};
const char* const kFiles[] = {"ZT1Ad32.dll", "ZT2Ad32.dll", "ZT2Bd32.dll", "MQ505d32.dll",
                              "MQ5Box.dll"};

// All five drivers, loaded for the life of the fixture.
class Drivers : public ::testing::Test {
protected:
    // The assertion ends SetUp at the first driver that fails to load. The remaining entries are
    // then still null, and TearDown passes over them.
    void SetUp() override {
        for (int t = 0; t < 5; ++t) {
            modules_[t] = Load(kFiles[t]);
            ASSERT_NE(modules_[t], nullptr) << kFiles[t] << " not found on the search path";
        }
    }
    void TearDown() override {
        for (void* module : modules_) {
            if (module != nullptr) Release(module);
        }
    }
    // Asks each driver for its own count through its prefixed export. A missing export shows as
    // -1, which no expected list contains, so it fails the comparison instead of crashing.
    std::vector<int32_t> Counts() {
        std::vector<int32_t> counts;
        for (int t = 0; t < 5; ++t) {
            auto count = Function<ZtSimGetCardNumberFn>(modules_[t], std::string(kTypes[t]) +
                                                                         "GetCardNumber");
            counts.push_back(count != nullptr ? count() : -1);
        }
        return counts;
    }
    void* modules_[5] = {};
};

struct CardsCase {
    const char* value;  // null: unset
    std::vector<int32_t> counts;
    bool reported;  // a message on standard error
};

TEST_F(Drivers, CountsComeFromTheEnvironmentWithAReportedDefaultForBadValues) {
    const std::vector<int32_t> fallback = {1, 1, 1, 1, 1};
    // An empty value counts as unset and spaces around numbers are accepted. 1000 passes and 1001
    // does not, which pins the upper limit. The remaining bad values cover too few or too many
    // fields, an empty field, a negative number, a number too long for an integer and trailing
    // text.
    const CardsCase cases[] = {
        {nullptr, fallback, false},
        {"", fallback, false},
        {"2,3,0,0,0", {2, 3, 0, 0, 0}, false},
        {" 4, 0 ,1,0,1000", {4, 0, 1, 0, 1000}, false},
        {"x", fallback, true},
        {"2,3", fallback, true},
        {"1,2,3,4,5,6", fallback, true},
        {"1,,1,1,1", fallback, true},
        {"-1,0,0,0,0", fallback, true},
        {"1001,0,0,0,0", fallback, true},
        {"99999999999999999999999,0,0,0,0", fallback, true},
        {"2,3,0,0,0x", fallback, true},
    };
    for (const CardsCase& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
        ScopedVariable cards("ZTSIM_CARDS", c.value);
        testing::internal::CaptureStderr();
        EXPECT_EQ(Counts(), c.counts);
        const std::string first = testing::internal::GetCapturedStderr();
        // Reads again with the value unchanged, to see that the message is not repeated. The bad
        // cases follow one another with different values, so each new value must still produce its
        // own report.
        testing::internal::CaptureStderr();
        Counts();
        const std::string again = testing::internal::GetCapturedStderr();
        if (c.reported) {
            EXPECT_NE(first.find("ztsim: ZTSIM_CARDS="), std::string::npos) << first;
            EXPECT_NE(first.find("using 1,1,1,1,1"), std::string::npos) << first;
            EXPECT_EQ(again, "") << "a bad value is reported once";
        } else {
            EXPECT_EQ(first, "");
        }
    }
}

TEST_F(Drivers, NamedFunctionsAnswerFailureAndOthersDoNot) {
    auto version0 = Function<ZtSimGetDriverVersionFn>(modules_[0], "ZT1AGetDriverVersion");
    auto version1 = Function<ZtSimGetDriverVersionFn>(modules_[1], "ZT2AGetDriverVersion");
    auto info = Function<ZtSimGetDriverInfoFn>(modules_[2], "GetDriverInfo");
    ASSERT_NE(version0, nullptr);
    ASSERT_NE(version1, nullptr);
    ASSERT_NE(info, nullptr);
    uint32_t version = 0;
    ZtSimDriverInfo driverInfo;

    {
        // The spaces around the names must be ignored. version0 is not on the list and has to go
        // on working while the other two fail.
        ScopedVariable fail("ZTSIM_FAIL", " ZT2AGetDriverVersion ,GetDriverInfo");
        EXPECT_EQ(version0(&version), ZT_OK);
        EXPECT_EQ(version, ZTSIM_DRIVER_VERSION);
        EXPECT_EQ(version1(&version), ZT_HW_INIT_ERROR);
        EXPECT_EQ(info(&driverInfo), ZT_HW_INIT_ERROR);
    }
    {
        // One name is unknown and the other belongs to a function that has no status to fail with.
        // Both must be reported, and neither may disturb version1.
        ScopedVariable fail("ZTSIM_FAIL", "NoSuchFunction,ZT1AGetCardNumber");
        testing::internal::CaptureStderr();
        EXPECT_EQ(version1(&version), ZT_OK);
        const std::string report = testing::internal::GetCapturedStderr();
        EXPECT_NE(report.find("\"NoSuchFunction\" is not a simulated function"), std::string::npos)
            << report;
        EXPECT_NE(report.find("\"ZT1AGetCardNumber\" cannot fail"), std::string::npos) << report;
    }
    // info came from the third driver, so it must pick the third count, 7, and describe itself as
    // type 2.
    ScopedVariable cards("ZTSIM_CARDS", "0,0,7,0,0");
    ASSERT_EQ(info(&driverInfo), ZT_OK);
    EXPECT_EQ(driverInfo.cardType, 2);
    EXPECT_EQ(driverInfo.cardCount, 7);
    EXPECT_STREQ(driverInfo.typeName, "ZT2B");
    EXPECT_STREQ(driverInfo.moduleName, "ZT2Bd32.dll");
    EXPECT_EQ(version0(nullptr), ZT_PARAMETER_INVALID);
}

TEST_F(Drivers, TestPatternFollowsItsFormulaAndStaysInsideTheRows) {
    ScopedVariable cards("ZTSIM_CARDS", "0,0,0,2,0");
    auto fill = Function<ZtSimFillTestPatternFn>(modules_[3], "FillTestPatternMQ505");
    ASSERT_NE(fill, nullptr);
    // The stride exceeds the width by 3, so each row ends in bytes that the fill must leave at
    // 0xEE.
    const uint32_t width = 5, height = 3, stride = 8;
    std::vector<uint8_t> frame(stride * height, 0xEE);
    ASSERT_EQ(fill(2, frame.data(), width, height, stride), ZT_OK);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < stride; ++x) {
            // For position 2 of type 3 the pattern runs from 32 + 192 = 224 to 230 at x 4, y 2. It
            // never reaches 0xEE (238), so an untouched byte cannot pass for a written one.
            const uint8_t expected =
                x < width ? static_cast<uint8_t>(x + y + 16 * 2 + 64 * 3) : uint8_t{0xEE};
            EXPECT_EQ(frame[y * stride + x], expected) << "x " << x << " y " << y;
        }
    }
    // Positions count from 1 and this type has two cards, so 0 and 3 lie just outside.
    EXPECT_EQ(fill(0, frame.data(), width, height, stride), ZT_CARD_HANDLE_INVALID);
    EXPECT_EQ(fill(3, frame.data(), width, height, stride), ZT_CARD_HANDLE_INVALID);
    EXPECT_EQ(fill(1, nullptr, width, height, stride), ZT_PARAMETER_INVALID);
    // A width of 9 does not fit the stride of 8.
    EXPECT_EQ(fill(1, frame.data(), 9, height, stride), ZT_PARAMETER_INVALID);
}

// Does not use the Drivers fixture, which would keep all five modules loaded. Just one driver is
// loaded per round, so the service must go when that driver does.
TEST(DriverModules, UnloadWithTheServiceTheyHold) {
    for (const char* file : kFiles) {
        SCOPED_TRACE(file);
        ASSERT_FALSE(IsLoaded(file));
        void* module = Load(file);
        ASSERT_NE(module, nullptr);
        EXPECT_TRUE(IsLoaded("Rvxmemsv.dll")) << "a loaded driver holds the memory service";
        Release(module);
        EXPECT_FALSE(IsLoaded(file));
        EXPECT_FALSE(IsLoaded("Rvxmemsv.dll"));
    }
}

}  // namespace
