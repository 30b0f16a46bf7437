// The library's process attach and detach on the real loader: this program loads and unloads
// the library itself, and a library loaded again starts from a zeroed state.
#include <gtest/gtest.h>

#include <cstdint>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "integration_test.h"
#include "module_probe.h"
#include "ztdev.h"

namespace ztdev::integration {
namespace {

#if defined(_WIN32)
constexpr const char kLibraryFile[] = "ztdev.dll";
#else
constexpr const char kLibraryFile[] = "libztdev.so.1";
#endif

// The library, loaded by this program at run time, with the functions these tests call.
class LoadedLibrary {
public:
    LoadedLibrary() {
#if defined(_WIN32)
        handle_ = LoadLibraryA(kLibraryFile);
#else
        handle_ = dlopen(kLibraryFile, RTLD_NOW | RTLD_LOCAL);
#endif
        if (handle_ == nullptr) return;
        getCardNumber = Find<decltype(ZTDevGetCardNumber)>("ZTDevGetCardNumber");
        getStaticMem = Find<decltype(ZTDevGetStaticMem)>("ZTDevGetStaticMem");
        openDriver = Find<decltype(ZTDevOpenDriver)>("ZTDevOpenDriver");
        closeDriver = Find<decltype(ZTDevCloseDriver)>("ZTDevCloseDriver");
    }
    ~LoadedLibrary() { Unload(); }
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    bool loaded() const {
        return handle_ != nullptr && getCardNumber && getStaticMem && openDriver && closeDriver;
    }

    void Unload() {
        if (handle_ == nullptr) return;
#if defined(_WIN32)
        FreeLibrary(static_cast<HMODULE>(handle_));
#else
        dlclose(handle_);
#endif
        handle_ = nullptr;
    }

    std::int32_t Count(int type) const {
        std::int32_t count = -1;
        EXPECT_EQ(getCardNumber(type, &count), ZT_OK);
        return count;
    }

    decltype(&ZTDevGetCardNumber) getCardNumber = nullptr;
    decltype(&ZTDevGetStaticMem) getStaticMem = nullptr;
    decltype(&ZTDevOpenDriver) openDriver = nullptr;
    decltype(&ZTDevCloseDriver) closeDriver = nullptr;

private:
    template <class Function>
    Function* Find(const char* name) const {
#if defined(_WIN32)
        void* address = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
        void* address = dlsym(handle_, name);
#endif
        return address != nullptr ? AsFunction<Function>(address) : nullptr;
    }

    void* handle_ = nullptr;
};

class ProcessDetachTest : public IntegrationTest {
protected:
    void SetUp() override {
        IntegrationTest::SetUp();
        ASSERT_FALSE(IsLoaded(kLibraryFile)) << "this program must not link the library";
    }
};

TEST_F(ProcessDetachTest, LoadedAgainAfterCellsWereMadeTheLibraryStartsAfresh) {
    Recorder().cardCount[0] = 3;
    Recorder().cardCount[4] = 1;
    {
        LoadedLibrary library;
        ASSERT_TRUE(library.loaded());
        EXPECT_EQ(library.Count(0), 3);
        EXPECT_EQ(library.Count(4), 1);
        std::uint32_t word0 = 0;
        std::uint32_t word1 = 0;
        EXPECT_EQ(library.getStaticMem(&word0, &word1), ZT_OK);
        EXPECT_EQ(library.Count(0), 3);
        EXPECT_EQ(Recorder().countCalls[0], 1);
        library.Unload();
        EXPECT_FALSE(IsLoaded(kLibraryFile));
    }

    Recorder().cardCount[0] = 5;
    LoadedLibrary library;
    ASSERT_TRUE(library.loaded());
    EXPECT_EQ(library.Count(0), 5);
    EXPECT_EQ(Recorder().countCalls[0], 2);
    EXPECT_EQ(Recorder().countCalls[4], 1);
    std::uint32_t word0 = 0;
    std::uint32_t word1 = 0;
    EXPECT_EQ(library.getStaticMem(&word0, &word1), ZT_OK);
    EXPECT_EQ(Recorder().calls[ZTFIX_GET_STATIC_MEM], 2);
}

TEST_F(ProcessDetachTest, LoadedAgainAfterASnapshotTheLibraryStartsAfresh) {
    Recorder().cardCount[2] = 4;
    {
        LoadedLibrary library;
        ASSERT_TRUE(library.loaded());
        ASSERT_EQ(library.openDriver(1), ZT_OK);
        EXPECT_EQ(library.closeDriver(1), ZT_OK);
        EXPECT_EQ(library.Count(2), 4);
        EXPECT_EQ(Recorder().countCalls[2], 1);
    }
    EXPECT_FALSE(IsLoaded(kLibraryFile));

    Recorder().cardCount[2] = 8;
    LoadedLibrary library;
    ASSERT_TRUE(library.loaded());
    EXPECT_EQ(library.Count(2), 8);  // no snapshot any more: asked again
    EXPECT_EQ(Recorder().countCalls[2], 2);
}

TEST_F(ProcessDetachTest, LoadedAndUnloadedWithoutACall) {
    for (int round = 0; round < 3; ++round) {
        LoadedLibrary library;
        ASSERT_TRUE(library.loaded());
        library.Unload();
        EXPECT_FALSE(IsLoaded(kLibraryFile));
    }
}

}  // namespace
}  // namespace ztdev::integration
