// Status codes made in another module (a DLL, or a shared object with hidden visibility, with
// its own status_category()) compare equal to ztdev::Status and match the portable conditions.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <system_error>

#include "status_plugin.h"
#include "ztdev.hpp"

namespace {

using ztdev::Status;

std::error_code FromPlugin(Status status) {
    std::error_code code;
    ztdev_plugin_status(static_cast<std::int32_t>(status), &code);
    return code;
}

TEST(CrossModule, ThePluginHasACategoryOfItsOwn) {
    // Without this the comparisons below would prove nothing.
    ASSERT_NE(ztdev_plugin_category(), &ztdev::status_category());
    EXPECT_STREQ(ztdev_plugin_category()->name(), "ztdev");
}

TEST(CrossModule, CodesCompareWithStatusWhereverTheyWereMade) {
    const struct {
        Status status;
        Status other;
    } cases[] = {
        {Status::ParameterOutOfBound, Status::ParameterInvalid},
        {Status::OpenDriverFailed, Status::NoCardFound},
        {Status::InternalError, Status::Ok},
        {Status::Ok, Status::InternalError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ztdev::to_string(c.status));
        const std::error_code code = FromPlugin(c.status);
        EXPECT_TRUE(code == c.status);
        EXPECT_TRUE(c.status == code);
        EXPECT_FALSE(code != c.status);
        EXPECT_FALSE(c.status != code);
        EXPECT_FALSE(code == c.other);
        EXPECT_TRUE(code != c.other);
        EXPECT_EQ(code.message(), ztdev::to_string(c.status));
    }
    // The same number in another category is another error.
    EXPECT_FALSE(std::error_code(ZT_OPEN_DRIVER_FAILED, std::generic_category()) ==
                 Status::OpenDriverFailed);
    EXPECT_FALSE(std::error_code() == Status::Ok);
}

TEST(CrossModule, CodesMatchThePortableConditions) {
    EXPECT_EQ(FromPlugin(Status::ParameterInvalid), std::errc::invalid_argument);
    EXPECT_EQ(FromPlugin(Status::ParameterOutOfBound), std::errc::invalid_argument);
    EXPECT_EQ(FromPlugin(Status::NotEnoughSystemMemory), std::errc::not_enough_memory);
    EXPECT_NE(FromPlugin(Status::OpenDriverFailed), std::errc::invalid_argument);
    EXPECT_NE(FromPlugin(Status::NotEnoughSystemMemory), std::errc::invalid_argument);
}

TEST(CrossModule, ACodeFromThePluginsOwnCallsCompares) {
    std::error_code code;
    ztdev_plugin_open(7, &code);
    EXPECT_TRUE(code == Status::ParameterOutOfBound) << code.message();
    EXPECT_EQ(code, std::errc::invalid_argument);
}

}  // namespace
