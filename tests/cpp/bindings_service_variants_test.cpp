// ztdev.hpp with a memory service that lacks one function (named by ZTDEV_MISSING_FUNCTION;
// module set "service-without-<function>"): the operation that needs it fails in both forms.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include "expect_failure.h"
#include "integration_test.h"
#include "module_probe.h"
#include "ztdev.hpp"

namespace ztdev::integration {
namespace {

using cpp_test::ExpectFailure;

using CppServiceVariantTest = IntegrationTest;

TEST_F(CppServiceVariantTest, TheOperationNeedingTheMissingFunctionFails) {
    const char* named = std::getenv("ZTDEV_MISSING_FUNCTION");
    const std::string missing = named != nullptr ? named : "";
    ModuleHold service(kServiceFile);  // lock, unlock and fill reach only a loaded service
    ASSERT_TRUE(service.held());
    int memory = 0;
    Recorder().lockWrites = 1;
    Recorder().lockAllocated = 1;
    Recorder().lockAddress = &memory;
    unsigned char block[16] = {};
    std::optional<StaticMemLock> locked;
    if (missing == "RvxStaticMemUnlock") locked.emplace(8);

    const cpp_test::FailureCase cases[] = {
        {"RvxDynamicMemAlloc", Status::NotSupportInterface, "ZTDevAllocDynamicMem",
         [&] { alloc_dynamic_memory(block); },
         [&](std::error_code& ec) { alloc_dynamic_memory(block, ec); }},
        {"RvxDynamicMemFree", Status::NotSupportInterface, "ZTDevFreeDynamicMem",
         [&] { free_dynamic_memory(block); },
         [&](std::error_code& ec) { free_dynamic_memory(block, ec); }},
        {"RvxGetStaticMem", Status::AllocateDeviceMemoryError, "ZTDevGetStaticMem",
         [] { (void)static_memory(); }, [](std::error_code& ec) { (void)static_memory(ec); }},
        {"RvxSetStaticMem", Status::NotSupportInterface, "ZTDevSetStaticMem",
         [] { set_static_memory(6); }, [](std::error_code& ec) { set_static_memory(6, ec); }},
        {"RvxStaticMemLock", Status::NotSupportInterface, "ZTDevStaticMemLock",
         [] { StaticMemLock lock(8); },
         [](std::error_code& ec) {
             StaticMemLock lock(8, ec);
             EXPECT_FALSE(lock.owns_lock());
         }},
        {"RvxStaticMemUnlock", Status::NotSupportInterface, "ZTDevStaticMemUnlock",
         [&] { locked->unlock(); }, [&](std::error_code& ec) { locked->unlock(ec); }},
        {"RvxFillStaticMem", Status::NotSupportInterface, "ZTDevFillStaticMem",
         [] { fill_static_memory(1, 2, 3); },
         [](std::error_code& ec) { fill_static_memory(1, 2, 3, ec); }},
    };
    bool known = false;
    for (const auto& c : cases) {
        if (missing != c.label) continue;
        known = true;
        ExpectFailure(c);
    }
    ASSERT_TRUE(known) << "ZTDEV_MISSING_FUNCTION names no service function: " << missing;
    if (locked) {
        EXPECT_TRUE(locked->owns_lock()) << "a lock that cannot be unlocked stays owned";
        locked.reset();
    }
}

}  // namespace
}  // namespace ztdev::integration
