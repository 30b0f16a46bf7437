// ztdev.hpp with no driver and no memory service anywhere on the search path (module set
// "empty"): the failures that need a missing module, in both forms.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <system_error>

#include "expect_failure.h"
#include "integration_test.h"
#include "ztdev.hpp"

namespace ztdev::integration {
namespace {

using cpp_test::ExpectFailure;

using CppNoModulesTest = IntegrationTest;

TEST_F(CppNoModulesTest, NoCardsAndNoDriverOpens) {
    EXPECT_TRUE(cards().empty());
    for (CardType type : card_types) {
        SCOPED_TRACE(type_name(type));
        EXPECT_EQ(card_count(type), 0);
        ExpectFailure({"open", Status::OpenDriverFailed, "ZTDevOpenDriver",
                       [&] { Driver driver(type); },
                       [&](std::error_code& ec) {
                           Driver driver(type, ec);
                           EXPECT_FALSE(driver.is_open());
                           EXPECT_FALSE(driver);
                       }});
    }
}

// A driver that does not open is named, with its module file and the way to the reason.
TEST_F(CppNoModulesTest, AFailedOpenSaysWhichModuleAndHowToLearnWhy) {
    for (CardType type : card_types) {
        SCOPED_TRACE(type_name(type));
        try {
            Driver driver(type);
            ADD_FAILURE() << "opened";
        } catch (const Error& error) {
            const std::string what = error.what();
            EXPECT_EQ(what.rfind("ZTDevOpenDriver: ZT_OPEN_DRIVER_FAILED (-6): ", 0), 0u) << what;
            const std::string words[] = {std::string("the ") + type_name(type) + " driver (" +
                                             module_file(type) + ")",
                                         "ZTDEV_DEBUG=error", "ztdevinfo"};
            for (const std::string& word : words) {
                EXPECT_NE(what.find(word), std::string::npos) << what;
            }
        }
    }
}

TEST_F(CppNoModulesTest, MemoryOperationsReportTheMissingService) {
    unsigned char block[16] = {};
    const cpp_test::FailureCase cases[] = {
        {"alloc", Status::OpenDriverFailed, "ZTDevAllocDynamicMem",
         [&] { alloc_dynamic_memory(block); },
         [&](std::error_code& ec) { alloc_dynamic_memory(block, ec); }},
        {"free", Status::OpenDriverFailed, "ZTDevFreeDynamicMem",
         [&] { free_dynamic_memory(block); },
         [&](std::error_code& ec) { free_dynamic_memory(block, ec); }},
        {"set", Status::OpenDriverFailed, "ZTDevSetStaticMem", [] { set_static_memory(1); },
         [](std::error_code& ec) { set_static_memory(1, ec); }},
        {"fill", Status::OpenDriverFailed, "ZTDevFillStaticMem",
         [] { fill_static_memory(1, 2, 3); },
         [](std::error_code& ec) { fill_static_memory(1, 2, 3, ec); }},
        {"lock", Status::OpenDriverFailed, "ZTDevStaticMemLock", [] { StaticMemLock lock(1); },
         [](std::error_code& ec) {
             StaticMemLock lock(1, ec);
             EXPECT_FALSE(lock.owns_lock());
         }},
        {"description", Status::AllocateDeviceMemoryError, "ZTDevGetStaticMem",
         [] { (void)static_memory(); },
         [](std::error_code& ec) {
             const StaticMemDescription words = static_memory(ec);
             EXPECT_EQ(words.word0, 0u);
             EXPECT_EQ(words.word1, 0u);
         }},
    };
    for (const auto& c : cases) ExpectFailure(c);
}

}  // namespace
}  // namespace ztdev::integration
