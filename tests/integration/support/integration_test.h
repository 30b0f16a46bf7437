// The base of every integration test: a fresh recorder, the module set in place, and no fixture
// module left in the process when a test ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "module_probe.h"
#include "recorder.h"

namespace ztdev::integration {

constexpr int kCardTypes = 5;
// Spelled out here, independently of the library's own table.
constexpr const char* kTypeNames[kCardTypes] = {"ZT1A", "ZT2A", "ZT2B", "MQ505", "MQ5Box"};
constexpr const char* kDriverFiles[kCardTypes] = {"ZT1Ad32.dll", "ZT2Ad32.dll", "ZT2Bd32.dll",
                                                  "MQ505d32.dll", "MQ5Box.dll"};
constexpr const char kServiceFile[] = "Rvxmemsv.dll";

inline ZtfixRecorder& Recorder() { return *ZtfixRecorderState(); }

// True if no driver module and no memory service is mapped into the process.
bool NoFixtureLoaded();

class IntegrationTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// The function at a looked-up address, as the type the caller knows it has.
template <class Function>
Function* AsFunction(void* address) {
    Function* function = nullptr;
    static_assert(sizeof(function) == sizeof(address), "function and data pointers differ");
    std::memcpy(&function, &address, sizeof(function));
    return function;
}

}  // namespace ztdev::integration
