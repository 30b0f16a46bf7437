// The fixture of every unit test of the library on the fake platform: a fresh fake world and a
// freshly attached library state for each test, and at the end no misuse of the platform, every
// cell released by the process detach.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fake_modules.h"
#include "fake_platform.h"
#include "frame/library_state.h"

namespace ztdev::test {

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake::ResetAll();
        frame::ProcessAttach();
    }

    void TearDown() override {
        EXPECT_EQ(fake::Violations(), std::vector<std::string>{});
        frame::ProcessDetach();
        EXPECT_EQ(fake::Violations(), std::vector<std::string>{}) << "after process detach";
        EXPECT_EQ(fake::LiveCells(), 0u) << "cells left after process detach";
    }

    // A fresh start between the cases of a table: the checks of the end of a test, then a new
    // fake world and a newly attached state.
    void Restart() {
        TearDown();
        SetUp();
    }

    // Declared after a case's SCOPED_TRACE: at the end of the case, the end checks run under
    // that trace and the next case starts afresh.
    struct CaseEnd {
        LibraryTest& test;
        ~CaseEnd() { test.Restart(); }
    };

    // Installs all five driver modules, type t answering counts[t].
    static void InstallDrivers(const std::int32_t (&counts)[fake::kDriverTypes]) {
        for (int type = 0; type < fake::kDriverTypes; ++type) fake::InstallDriver(type, counts[type]);
    }

    // Every module loaded once by another party of the process, as an application would.
    static void HoldEverything() {
        for (const char* module : fake::kDriverModuleNames) ASSERT_TRUE(fake::HoldModule(module));
        ASSERT_TRUE(fake::HoldModule(fake::kServiceModule));
    }

    static int CountCalls(int type) { return fake::Drivers().countCalls[type]; }
    static int TotalCountCalls() {
        int total = 0;
        for (int calls : fake::Drivers().countCalls) total += calls;
        return total;
    }
    static int ServiceCalls(fake::ServiceFunction function) {
        return fake::Service().calls[static_cast<int>(function)];
    }
    static int TotalServiceCalls() {
        int total = 0;
        for (int calls : fake::Service().calls) total += calls;
        return total;
    }
    static int DriverRefs(int type) { return fake::References(fake::kDriverModuleNames[type]); }
    static int ServiceRefs() { return fake::References(fake::kServiceModule); }

    static frame::LibraryState& State() { return frame::State(); }

    // Number of count cells and description cells that the state holds.
    static int HeldCells() {
        int held = State().staticInfoCell != nullptr ? 1 : 0;
        for (const std::int32_t* cell : State().countCell) held += cell != nullptr ? 1 : 0;
        return held;
    }
};

// The state's bytes, to show that an operation left it exactly as it was.
struct StateBytes {
    unsigned char bytes[sizeof(frame::LibraryState)];
    StateBytes() { std::memcpy(bytes, &frame::State(), sizeof(bytes)); }
    bool operator==(const StateBytes& other) const {
        return std::memcmp(bytes, other.bytes, sizeof(bytes)) == 0;
    }
};

}  // namespace ztdev::test
