// The shipped library loaded and unloaded at run time, with heap cells in both tiers of its
// state. Run under valgrind memcheck (scripts/run-memcheck) or LeakSanitizer (sanitize preset)
// it shows that no cell outlives the library: a cell left behind after the unload is a
// definite leak, since nothing points to it any more.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "ztdev.h"

namespace {

// The library as one loading sees it.
class Loaded {
public:
    Loaded() : handle_(dlopen(ZTDEV_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL)) {}
    ~Loaded() { Unload(); }
    bool ok() const { return handle_ != nullptr; }
    void Unload() {
        if (handle_ != nullptr) dlclose(handle_);
        handle_ = nullptr;
    }
    template <class F>
    F* Get(const char* name) {
        return reinterpret_cast<F*>(dlsym(handle_, name));
    }

private:
    void* handle_;
};

bool StillLoaded() {
    void* handle = dlopen(ZTDEV_LIBRARY_FILE, RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) dlclose(handle);
    return handle != nullptr;
}

// Counts (and the description) asked for while no driver is open: every one leaves a cell.
void UseLazyTier(Loaded& library) {
    auto count = library.Get<int32_t(int32_t, int32_t*)>("ZTDevGetCardNumber");
    auto typeFromIndex = library.Get<int32_t(int32_t, int32_t*, int32_t*)>("ZTDevGetTypeFromIndex");
    auto staticMem = library.Get<int32_t(uint32_t*, uint32_t*)>("ZTDevGetStaticMem");
    ASSERT_TRUE(count && typeFromIndex && staticMem);
    for (int32_t type = 0; type < ZT_CARD_TYPE_COUNT; ++type) {
        int32_t n = -1;
        EXPECT_EQ(count(type, &n), ZT_OK);
    }
    int32_t type = -1, position = -1;
    EXPECT_EQ(typeFromIndex(0, &type, &position), ZT_OK);  // index 0: type 0, position 0
    EXPECT_EQ(type, 0);
    EXPECT_EQ(position, 0);
    uint32_t word0 = 7, word1 = 7;
    const int32_t status = staticMem(&word0, &word1);
    EXPECT_TRUE(status == ZT_OK || status == ZT_ALLOCATE_DEVICE_MEMORY_ERROR) << status;
}

TEST(LibraryUnload, CellsOfTheLazyTierGoWithTheLibrary) {
    for (int round = 0; round < 2; ++round) {
        Loaded library;
        ASSERT_TRUE(library.ok()) << dlerror();
        UseLazyTier(library);
        library.Unload();
        EXPECT_FALSE(StillLoaded()) << "the library must leave the process on its last dlclose";
    }
}

TEST(LibraryUnload, SnapshotAndLaterCellsGoWithTheLibrary) {
    Loaded library;
    ASSERT_TRUE(library.ok()) << dlerror();
    UseLazyTier(library);
    auto open = library.Get<int32_t(int32_t)>("ZTDevOpenDriver");
    auto close = library.Get<int32_t(int32_t)>("ZTDevCloseDriver");
    ASSERT_TRUE(open && close);
    const int32_t opened = open(ZT_CARD_TYPE_ZT1A);  // takes the snapshot, releasing every cell
    EXPECT_TRUE(opened == ZT_OK || opened == ZT_OPEN_DRIVER_FAILED) << opened;
    UseLazyTier(library);  // answered from the snapshot: no new cells
    if (opened == ZT_OK) {
        EXPECT_EQ(close(ZT_CARD_TYPE_ZT1A), ZT_OK);
    }
    library.Unload();
    EXPECT_FALSE(StillLoaded());
}

}  // namespace
