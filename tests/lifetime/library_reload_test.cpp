// The shipped library loaded and unloaded more often than the process has thread keys, with
// the trace on: what it takes from the process at a load goes back at the unload.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>  // PTHREAD_KEYS_MAX
#include <pthread.h>

#include <cstdint>
#include <cstdlib>

#include "ztdev.h"

namespace {

// With the trace on, every exported call asks for its thread's id, which the library keeps in
// a thread-specific value. The process has about a thousand keys: a library that took one at
// each load and kept it would leave none after that many loads and unloads.
TEST(LibraryUnload, EachLoadGivesBackItsThreadKey) {
    setenv("ZTDEV_DEBUG", "1", 1);
    setenv("ZTDEV_DEBUG_FILE", "/dev/null", 1);
    for (int round = 0; round < PTHREAD_KEYS_MAX + 64; ++round) {
        void* library = dlopen(ZTDEV_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto count = reinterpret_cast<int32_t (*)(int32_t, int32_t*)>(
            dlsym(library, "ZTDevGetCardNumber"));
        ASSERT_NE(count, nullptr);
        int32_t n = -1;
        EXPECT_EQ(count(ZT_CARD_TYPE_ZT1A, &n), ZT_OK);
        dlclose(library);
    }
    unsetenv("ZTDEV_DEBUG");
    unsetenv("ZTDEV_DEBUG_FILE");
    pthread_key_t key;
    ASSERT_EQ(pthread_key_create(&key, nullptr), 0) << "the process has no thread key left";
    pthread_key_delete(key);
}

}  // namespace
