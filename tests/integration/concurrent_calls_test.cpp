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
#include <vector>

#include "integration_test.h"
#include "lazy_state.h"
#include "trace_file.h"
#include "ztdev.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dirent.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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

#if !defined(_WIN32)
std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

bool gFirstLeft = false;

// As HoldFirstUntilSecondIsInside, and the second then waits until the first has left: the
// call that entered second leaves last.
void HoldBothInTurn(std::int32_t cardType) {
    HoldFirstUntilSecondIsInside(cardType);
    if (cardType == 1) {
        std::unique_lock<std::mutex> lock(gMutex);
        gChanged.wait_for(lock, std::chrono::seconds(10), [] { return gFirstLeft; });
    }
}

// Holds the calling thread inside type 0's count function until another thread is inside
// type 1's: the pair the library names; the other thread's call leaves last. Returns whether
// both counts came back right.
bool MakePairWithThisThreadInside() {
    ReturnToLazyState();
    Recorder().countHook = HoldBothInTurn;
    Recorder().cardCount[0] = 2;
    Recorder().cardCount[1] = 3;
    {
        const std::lock_guard<std::mutex> lock(gMutex);
        gFirstInside = gSecondInside = gFirstLeft = false;
    }
    std::int32_t second = -1;
    std::thread other([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!Started() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        ZTDevGetCardNumber(1, &second);
    });
    std::int32_t first = -1;
    ZTDevGetCardNumber(0, &first);
    {
        const std::lock_guard<std::mutex> lock(gMutex);
        gFirstLeft = true;
    }
    gChanged.notify_all();
    other.join();
    Recorder().countHook = nullptr;
    return first == 2 && second == 3;
}

// What the library wrote on the trace file that this process inherited, found among its open
// files by its path: an earlier test removed the file itself.
std::string InheritedTrace(const std::string& path) {
    std::string text;
    DIR* open = opendir("/proc/self/fd");
    if (open == nullptr) return text;
    while (const dirent* entry = readdir(open)) {
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        char target[4096];
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length <= 0 || std::string(target, static_cast<std::size_t>(length)).rfind(path, 0) != 0) {
            continue;
        }
        std::ifstream file(link);  // opened again for reading, removed or not
        std::ostringstream all;
        all << file.rdbuf();
        text = all.str();
        break;
    }
    closedir(open);
    return text;
}

// A child of fork() is a process of its own: its first pair is named, although the parent
// named one already, and with the child's own thread id for the thread that forked, although
// that thread had called the library in the parent.
TEST_F(ConcurrentCallsTest, AForkedChildNamesItsOwnPairWithItsOwnThreadIds) {
    if (!TraceOn()) GTEST_SKIP() << "the pair is named only with the trace on";
    ASSERT_TRUE(MakePairWithThisThreadInside());  // the parent's pair, this thread inside
    const std::string path = TracePath();  // the file the child writes on, the parent's
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!MakePairWithThisThreadInside()) _exit(2);
        const std::string text = InheritedTrace(path);
        const std::string mine = "[" + std::to_string(getpid()) + "] ";
        std::string lines;
        for (const std::string& line : Split(ConcurrencyLines(text))) {
            if (line.find(mine) != std::string::npos) lines += line + "\n";
        }
        const std::string inside = " was called while ZTDevGetCardNumber on thread " +
                                   std::to_string(ThisThread()) + " was inside";
        if (Split(lines).size() != 1) _exit(3);
        _exit(lines.find(inside) != std::string::npos ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "2: the counts were wrong, 3: not one line of the child's, 4: another thread named";
}
#endif

}  // namespace
}  // namespace ztdev::integration
