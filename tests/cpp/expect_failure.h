// Checking both forms of a ztdev.hpp operation against one failure: the throwing form throws
// ztdev::Error with the status, the C function and both names in what(); the error_code form
// does not throw and reports the same status.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <system_error>

#include "ztdev.hpp"

namespace ztdev::cpp_test {

struct FailureCase {
    const char* label;
    Status status;
    const char* function;                       // the C function named in what()
    std::function<void()> throwing;             // the throwing form
    std::function<void(std::error_code&)> coded;  // the error_code form
};

inline void ExpectFailure(const FailureCase& c) {
    SCOPED_TRACE(c.label);
    try {
        c.throwing();
        ADD_FAILURE() << "nothing thrown";
    } catch (const Error& error) {
        EXPECT_EQ(error.status(), c.status);
        EXPECT_EQ(error.code(), c.status);
        EXPECT_EQ(&error.code().category(), &status_category());
        EXPECT_STREQ(error.function(), c.function);
        const std::string what = error.what();
        EXPECT_NE(what.find(c.function), std::string::npos) << what;
        EXPECT_NE(what.find(to_string(c.status)), std::string::npos) << what;
    }
    std::error_code ec = make_error_code(Status::InWork);  // not what any call answers
    c.coded(ec);
    EXPECT_EQ(ec, c.status) << ec.message();
}

// The error_code form of a call that succeeds clears a code set before.
inline void ExpectCleared(const std::function<void(std::error_code&)>& coded) {
    std::error_code ec = make_error_code(Status::InWork);
    coded(ec);
    EXPECT_FALSE(ec) << ec.message();
}

}  // namespace ztdev::cpp_test
