// Calls made from two threads at once, which the library does not synchronise: with the trace
// on (ZTDEV_DEBUG=1, written to ZTDEV_DEBUG_FILE) the first such pair is named on one "error:"
// line with both functions and both threads; a driver that calls back into the library on the
// thread already inside is no such pair; with the trace off nothing is written. The pair is
// made deterministic by the fixture drivers' count hook: the first thread's count function
// waits until the second thread's count function runs, so both threads are inside at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "integration_test.h"
#include "lazy_state.h"
#include "trace_file.h"
#include "ztdev.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace ztdev::integration {
namespace {

unsigned long ThisThread() {
#if defined(_WIN32)
    return GetCurrentThreadId();
#else
    return static_cast<unsigned long>(syscall(SYS_gettid));
#endif
}

bool TraceOn() {
    const char* level = std::getenv("ZTDEV_DEBUG");
    return level != nullptr && *level != '\0' && std::string(level) != "0";
}

// What the library wrote into the trace file since this process loaded it: from the last
// first line on (a process of an earlier run may have had the same id, as under Wine).
std::string TraceText() {
    if (!TraceOn()) return "";
    std::ifstream file(TracePath());
    std::ostringstream text;
    text << file.rdbuf();
    const std::string all = text.str();
    const std::size_t first = all.rfind(": trace at level ");
    if (first == std::string::npos) return all;
    const std::size_t line = all.rfind('\n', first);
    return line == std::string::npos ? all : all.substr(line + 1);
}

// The lines of the trace that name calls from two threads at once.
std::string ConcurrencyLines(const std::string& text) {
    std::istringstream lines(text);
    std::string found;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("must serialise its calls") != std::string::npos) found += line + "\n";
    }
    return found;
}

// Type 0's count function waits (a few seconds at most) until type 1's has started.
std::mutex gMutex;
std::condition_variable gChanged;
bool gFirstInside = false;
bool gSecondInside = false;
unsigned long gThreads[2] = {0, 0};

void HoldFirstUntilSecondIsInside(std::int32_t cardType) {
    std::unique_lock<std::mutex> lock(gMutex);
    if (cardType == 1) {
        gThreads[1] = ThisThread();
        gSecondInside = true;
        gChanged.notify_all();
    } else if (cardType == 0) {
        gThreads[0] = ThisThread();
        gFirstInside = true;
        gChanged.wait_for(lock, std::chrono::seconds(10), [] { return gSecondInside; });
    }
}

bool Started() {
    const std::lock_guard<std::mutex> lock(gMutex);
    return gFirstInside;
}

class ConcurrentCallsTest : public IntegrationTest {};

TEST_F(ConcurrentCallsTest, ACallBackOnTheSameThreadIsNotNamed) {
    ReturnToLazyState();  // so that the count is asked of the driver
    Recorder().cardCount[0] = 2;
    Recorder().reenterFrom = 0;
    Recorder().reenterCall = ZTFIX_REENTER_GET_CARD_NUMBER;
    std::int32_t count = -1;
    ASSERT_EQ(ZTDevGetCardNumber(0, &count), ZT_OK);
    EXPECT_EQ(Recorder().reentries, 1);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(ConcurrencyLines(TraceText()), "");
}

TEST_F(ConcurrentCallsTest, TwoThreadsInsideAtOnceAreNamedOncePerProcess) {
    unsigned long named[2] = {0, 0};  // the threads of the first round: the one line is theirs
    // With the trace off nothing may be written anywhere, standard error included.
    if (!TraceOn()) ::testing::internal::CaptureStderr();
    for (int round = 0; round < 2; ++round) {
        ReturnToLazyState();
        Recorder().countHook = HoldFirstUntilSecondIsInside;
        Recorder().cardCount[0] = 2;
        Recorder().cardCount[1] = 3;
        {
            const std::lock_guard<std::mutex> lock(gMutex);
            gFirstInside = gSecondInside = false;
        }
        std::int32_t counts[2] = {-1, -1};
        std::int32_t statuses[2] = {-100, -100};
        std::thread first([&] { statuses[0] = ZTDevGetCardNumber(0, &counts[0]); });
        // The second thread starts once the first is held inside its count function.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!Started() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        std::thread second([&] { statuses[1] = ZTDevGetCardNumber(1, &counts[1]); });
        first.join();
        second.join();
        EXPECT_EQ(statuses[0], ZT_OK);
        EXPECT_EQ(statuses[1], ZT_OK);
        EXPECT_EQ(counts[0], 2);
        EXPECT_EQ(counts[1], 3);
        EXPECT_TRUE(gSecondInside) << "the second thread never reached its count function";
        if (round == 0) std::copy(gThreads, gThreads + 2, named);
    }
    Recorder().countHook = nullptr;
    const std::string lines = ConcurrencyLines(TraceText());
    if (!TraceOn()) {
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(lines, "");
        return;
    }
    const std::string expected =
        "ZTDevGetCardNumber on thread " + std::to_string(named[1]) +
        " was called while ZTDevGetCardNumber on thread " + std::to_string(named[0]) +
        " was inside the library: the library is not synchronised, and the application must "
        "serialise its calls (docs/api-reference.md#threads)\n";
    EXPECT_EQ(lines.rfind("ztdev: error: [", 0), 0u) << lines;
    EXPECT_EQ(lines.substr(lines.find("] ") + 2), expected) << lines;
    std::fputs(lines.c_str(), stdout);  // the line as docs/diagnostics.md shows it
    std::remove(TracePath().c_str());  // where the platform lets a file open for writing go
}

}  // namespace
}  // namespace ztdev::integration
