// A failed load explained on a thread with a small stack (32 KiB): the explanation keeps its
// record and texts on the heap, so the thread makes every call of a first run through the
// failures module set (each failure explained at the error level) and ends normally. On Linux
// the stack lies below a guard page, and the part it used is measured and printed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "integration_test.h"
#include "ztdev.h"

namespace {

constexpr std::size_t kStackBytes = 32 * 1024;
constexpr unsigned char kPaint = 0xa5;

struct Answers {
    std::int32_t count[ZT_CARD_TYPE_COUNT];
    std::int32_t open[ZT_CARD_TYPE_COUNT];
    std::int32_t service;
};

void MakeCalls(Answers& answers) {
    for (std::int32_t type = 0; type < ZT_CARD_TYPE_COUNT; ++type) {
        answers.count[type] = -1;
        ZTDevGetCardNumber(type, &answers.count[type]);
    }
    for (std::int32_t type = 0; type < ZT_CARD_TYPE_COUNT; ++type) {
        answers.open[type] = ZTDevOpenDriver(type);
        if (answers.open[type] == ZT_OK) ZTDevCloseDriver(type);
    }
    unsigned char block[64] = {};
    answers.service = ZTDevAllocDynamicMem(block);
}

#if defined(_WIN32)
DWORD WINAPI Run(void* answers) {
    MakeCalls(*static_cast<Answers*>(answers));
    return 0;
}

bool RunOnSmallStack(Answers& answers) {
    HANDLE thread = CreateThread(nullptr, kStackBytes, Run, &answers,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) return false;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return true;
}
#else
void* Run(void* answers) {
    MakeCalls(*static_cast<Answers*>(answers));
    return nullptr;
}

bool RunOnSmallStack(Answers& answers) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* mapping = mmap(nullptr, page + kStackBytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return false;
    auto* guard = static_cast<unsigned char*>(mapping);
    unsigned char* stack = guard + page;
    mprotect(guard, page, PROT_NONE);  // an overflow stops the test here, not elsewhere
    std::memset(stack, kPaint, kStackBytes);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, stack, kStackBytes);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attributes, Run, &answers) == 0;
    pthread_attr_destroy(&attributes);
    if (started) pthread_join(thread, nullptr);
    std::size_t untouched = 0;
    while (untouched < kStackBytes && stack[untouched] == kPaint) ++untouched;
    std::printf("stack used by the calls: %zu of %zu bytes\n", kStackBytes - untouched,
                kStackBytes);
    munmap(mapping, page + kStackBytes);
    return started;
}
#endif

TEST(SmallStack, AThreadWithA32KiBStackExplainsEachFailedLoad) {
    ASSERT_TRUE(ztdev::integration::FixtureSetReady());
    Answers answers{};
    ASSERT_TRUE(RunOnSmallStack(answers));
    // The failures set: a text file (type 2), no module (type 3), a missing dependency
    // (type 4), no memory service.
    EXPECT_EQ(answers.open[0], ZT_OK);
    for (std::int32_t type : {2, 3, 4}) {
        EXPECT_EQ(answers.open[type], ZT_OPEN_DRIVER_FAILED) << type;
        EXPECT_EQ(answers.count[type], 0) << type;
    }
    EXPECT_EQ(answers.service, ZT_OPEN_DRIVER_FAILED);
}

}  // namespace
