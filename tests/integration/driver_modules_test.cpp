// Driver modules on the real loader: holding and releasing them, finding their functions, and
// which functions count as a module's own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "integration_test.h"
#include "lazy_state.h"
#include "module_probe.h"
#include "ztdev.h"

namespace ztdev::integration {
namespace {

// With the inventory snapshot taken up front, opening a driver loads only that driver.
class DriverModulesTest : public IntegrationTest {
protected:
    void SetUp() override {
        IntegrationTest::SetUp();
        TakeSnapshotFirst();
    }
};

void* const kUntouched = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0xDEAD));

TEST_F(DriverModulesTest, OpenedTwiceStaysUntilClosedTwice) {
    ASSERT_EQ(ZTDevOpenDriver(0), ZT_OK);
    ASSERT_EQ(ZTDevOpenDriver(0), ZT_OK);
    EXPECT_EQ(Recorder().driver[0].loads, 1);

    EXPECT_EQ(ZTDevCloseDriver(0), ZT_OK);
    void* entry = nullptr;
    EXPECT_EQ(ZTDevGetFuncAddr(0, "Identify", &entry, 0, 0), ZT_OK);
    EXPECT_NE(entry, nullptr);
    EXPECT_TRUE(IsLoaded(kDriverFiles[0]));

    EXPECT_EQ(ZTDevCloseDriver(0), ZT_OK);
    entry = kUntouched;
    EXPECT_EQ(ZTDevGetFuncAddr(0, "Identify", &entry, 0, 0), ZT_OPEN_DRIVER_FAILED);
    EXPECT_EQ(entry, kUntouched);
    EXPECT_FALSE(IsLoaded(kDriverFiles[0]));
    EXPECT_EQ(Recorder().driver[0].unloads, 1);

    // A close with nothing open does nothing.
    EXPECT_EQ(ZTDevCloseDriver(0), ZT_OK);
}

TEST_F(DriverModulesTest, LookupNeverLoadsTheModule) {
    for (int type = 0; type < kCardTypes; ++type) {
        SCOPED_TRACE(kDriverFiles[type]);
        void* entry = kUntouched;
        EXPECT_EQ(ZTDevGetFuncAddr(type, "Identify", &entry, 1, 1), ZT_OPEN_DRIVER_FAILED);
        EXPECT_EQ(entry, kUntouched);
        EXPECT_FALSE(IsLoaded(kDriverFiles[type]));
        EXPECT_EQ(Recorder().driver[type].loads, 0);
    }
}

TEST_F(DriverModulesTest, MissingFunctionLeavesTheReferenceCountAsItWas) {
    ASSERT_EQ(ZTDevOpenDriver(1), ZT_OK);
    void* entry = kUntouched;
    EXPECT_EQ(ZTDevGetFuncAddr(1, "NoSuchFunction", &entry, 1, 0), ZT_NOT_SUPPORT_INTERFACE);
    EXPECT_EQ(entry, nullptr);
    // One close gives back the open's reference and nothing else was taken: the module goes.
    EXPECT_EQ(ZTDevCloseDriver(1), ZT_OK);
    EXPECT_FALSE(IsLoaded(kDriverFiles[1]));
}

TEST_F(DriverModulesTest, CloseDropsAReferenceThatTheApplicationHolds) {
    ModuleHold hold(kDriverFiles[3]);
    ASSERT_TRUE(hold.held());
    ASSERT_EQ(ZTDevOpenDriver(3), ZT_OK);
    EXPECT_EQ(ZTDevCloseDriver(3), ZT_OK);
    EXPECT_TRUE(IsLoaded(kDriverFiles[3]));
    hold.Release();
    EXPECT_FALSE(IsLoaded(kDriverFiles[3]));
}

// The library finds only what the driver module itself exports: not the C library's functions
// that the driver uses, nor the recorder's functions that it imports. A plain dlsym on an ELF
// platform would find them all.
TEST_F(DriverModulesTest, FindsOnlyTheModulesOwnFunctions) {
    ModuleHold hold(kDriverFiles[0]);
    ASSERT_TRUE(hold.held());

    for (const char* name : {"malloc", "free", "snprintf", "ZtfixRecorderState"}) {
        SCOPED_TRACE(name);
        if (kPlainLookupSearchesDependencies) {
            EXPECT_NE(hold.PlainLookup(name), nullptr) << "the test would have no teeth";
        }
        void* entry = kUntouched;
        EXPECT_EQ(ZTDevGetFuncAddr(0, name, &entry, 0, 0), ZT_NOT_SUPPORT_INTERFACE);
        EXPECT_EQ(entry, nullptr);
    }

    // The driver's own functions are found, and they really run on the C library.
    void* describe = nullptr;
    void* release = nullptr;
    ASSERT_EQ(ZTDevGetFuncAddr(0, "DriverDescribe", &describe, 0, 0), ZT_OK);
    ASSERT_EQ(ZTDevGetFuncAddr(0, "DriverRelease", &release, 0, 0), ZT_OK);
    char* text = AsFunction<char*()>(describe)();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "ZT1A driver");
    AsFunction<void(char*)>(release)(text);
}

struct DecoratedCase {
    int type;
    const char* name;
    std::uint8_t useTypeName;
    std::uint8_t typeNameFirst;
    const char* composed;  // what the module exports under that name, or null
    std::int32_t identity; // what an Identify function found answers, 0 for others
};

const DecoratedCase kDecoratedCases[] = {
    {0, "Identify", 1, 1, "ZT1AIdentify", ZTFIX_IDENTIFY_TYPE_FIRST + 0},
    {0, "Identify", 1, 0, "IdentifyZT1A", ZTFIX_IDENTIFY_TYPE_LAST + 0},
    {0, "Identify", 0, 1, "Identify", ZTFIX_IDENTIFY_PLAIN + 0},
    {0, "Identify", 0, 0, "Identify", ZTFIX_IDENTIFY_PLAIN + 0},
    {2, "Identify", 1, 1, "ZT2BIdentify", ZTFIX_IDENTIFY_TYPE_FIRST + 2},
    {3, "Identify", 1, 0, "IdentifyMQ505", ZTFIX_IDENTIFY_TYPE_LAST + 3},
    {4, "Identify", 1, 1, "MQ5BoxIdentify", ZTFIX_IDENTIFY_TYPE_FIRST + 4},
    {4, "Identify", 0, 0, "Identify", ZTFIX_IDENTIFY_PLAIN + 4},
    {2, "GetCardNumber", 1, 1, "ZT2BGetCardNumber", 0},
    {2, "GetCardNumber", 1, 0, nullptr, 0},  // GetCardNumberZT2B is not exported
    {2, "GetCardNumber", 0, 1, nullptr, 0},  // nor GetCardNumber alone
    {1, "identify", 0, 0, nullptr, 0},       // the case of the name counts
    {1, "zt2aIdentify", 0, 0, nullptr, 0},
};

TEST_F(DriverModulesTest, DecoratedLookups) {
    for (const DecoratedCase& c : kDecoratedCases) {
        SCOPED_TRACE(std::string(kTypeNames[c.type]) + " " + c.name + " " +
                     std::to_string(c.useTypeName) + std::to_string(c.typeNameFirst));
        ASSERT_EQ(ZTDevOpenDriver(c.type), ZT_OK);
        {
            ModuleHold hold(kDriverFiles[c.type]);
            void* entry = kUntouched;
            const std::int32_t status =
                ZTDevGetFuncAddr(c.type, c.name, &entry, c.useTypeName, c.typeNameFirst);
            if (c.composed == nullptr) {
                EXPECT_EQ(status, ZT_NOT_SUPPORT_INTERFACE);
                EXPECT_EQ(entry, nullptr);
            } else {
                EXPECT_EQ(status, ZT_OK);
                EXPECT_EQ(entry, hold.PlainLookup(c.composed));
                if (c.identity != 0 && entry != nullptr) {
                    EXPECT_EQ(AsFunction<std::int32_t()>(entry)(), c.identity);
                }
            }
        }
        ZTDevCloseDriver(c.type);
    }
}

// A caller whose binding declares the flags wider than a byte (a foreign-function interface
// with a wrong prototype, say) leaves bits above the byte set: only the low byte counts.
TEST_F(DriverModulesTest, OnlyTheLowByteOfEachFlagCounts) {
    using WideFlags = std::int32_t(std::int32_t, const char*, void**, std::uint32_t, std::uint32_t);
    auto* const wide = AsFunction<WideFlags>(reinterpret_cast<void*>(&ZTDevGetFuncAddr));
    ASSERT_EQ(ZTDevOpenDriver(0), ZT_OK);

    struct {
        std::uint32_t useTypeName, typeNameFirst;
        std::int32_t identity;
    } const cases[] = {
        {0x100, 0x001, ZTFIX_IDENTIFY_PLAIN},
        {0x101, 0x100, ZTFIX_IDENTIFY_TYPE_LAST},
        {0x201, 0x301, ZTFIX_IDENTIFY_TYPE_FIRST},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.useTypeName);
        void* entry = nullptr;
        ASSERT_EQ(wide(0, "Identify", &entry, c.useTypeName, c.typeNameFirst), ZT_OK);
        EXPECT_EQ(AsFunction<std::int32_t()>(entry)(), c.identity);
    }
    ZTDevCloseDriver(0);
}

}  // namespace
}  // namespace ztdev::integration
