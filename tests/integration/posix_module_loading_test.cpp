// How the POSIX layer finds and opens modules (module set "posix-loader": the type-1 driver with
// an import that nothing defines and the type-3 driver; the type-0 drivers of the folder
// "loaded-by-path" are never on the search path, the application loads them by full path).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "integration_test.h"
#include "module_probe.h"
#include "ztdev.h"

namespace ztdev::integration {
namespace {

std::string ByPath(const char* file) { return std::string(ZTDEV_LOADED_BY_PATH_DIR "/") + file; }

// True while a type-0 fixture driver is mapped (its constructor and destructor count).
bool Type0Mapped() { return Recorder().driver[0].loads > Recorder().driver[0].unloads; }

using PosixModuleLoadingTest = IntegrationTest;

// A module loaded by the application counts as loaded when the last component of its path or
// its SONAME is the driver's file name, exactly and case kept.
TEST_F(PosixModuleLoadingTest, ModuleLoadedByPathIsFoundByBaseNameOrSoname) {
    struct Case {
        const char* file;
        const char* soname;
        bool found;
    };
    const Case cases[] = {
        {"ZT1Ad32.dll", "zt1a-by-path.so", true},
        {"zt1a-renamed.so", "ZT1Ad32.dll", true},
        {"xZT1Ad32.dll", "xZT1Ad32.dll", false},
        {"zt1ad32.dll", "zt1ad32.dll", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ZtfixRecorderReset();
        ModuleHold hold(ByPath(c.file).c_str());
        ASSERT_TRUE(hold.held()) << dlerror();
        void* entry = nullptr;
        EXPECT_EQ(ZTDevGetFuncAddr(0, "Identify", &entry, 1, 1),
                  c.found ? ZT_OK : ZT_OPEN_DRIVER_FAILED);
        EXPECT_EQ(entry, c.found ? hold.PlainLookup("ZT1AIdentify") : nullptr);
        // An open takes that module (the search path has no type-0 driver) or fails.
        EXPECT_EQ(ZTDevOpenDriver(0), c.found ? ZT_OK : ZT_OPEN_DRIVER_FAILED);
        EXPECT_EQ(ZTDevCloseDriver(0), ZT_OK);
        EXPECT_EQ(Recorder().driver[0].loads, 1) << "mapped a second time";
        hold.Release();
        EXPECT_FALSE(Type0Mapped());
    }
}

// The loader itself does not know the first case above by the driver's name, which is what
// the walk of the loaded objects adds.
TEST_F(PosixModuleLoadingTest, LoaderAloneDoesNotFindModuleLoadedByPathUnderOtherSoname) {
    ModuleHold hold(ByPath("ZT1Ad32.dll").c_str());
    ASSERT_TRUE(hold.held()) << dlerror();
    EXPECT_EQ(dlopen("ZT1Ad32.dll", RTLD_NOW | RTLD_NOLOAD), nullptr);
}

// Finds add no reference, each open adds exactly one and each close drops exactly one: the
// module leaves the process with the last of all the references, the application's included.
TEST_F(PosixModuleLoadingTest, ReferencesOfModuleLoadedByPathStayExact) {
    void* entry = nullptr;
    EXPECT_EQ(ZTDevGetFuncAddr(0, "Identify", &entry, 1, 1), ZT_OPEN_DRIVER_FAILED);
    {
        ModuleHold hold(ByPath("ZT1Ad32.dll").c_str());
        ASSERT_TRUE(hold.held()) << dlerror();
        for (int i = 0; i < 3; ++i) EXPECT_EQ(ZTDevGetFuncAddr(0, "Identify", &entry, 1, 1), ZT_OK);
        EXPECT_EQ(ZTDevCloseDriver(1), ZT_OK);  // another type: nothing of this module
    }
    EXPECT_FALSE(Type0Mapped()) << "a find kept a reference";

    ZtfixRecorderReset();
    ModuleHold hold(ByPath("ZT1Ad32.dll").c_str());
    ASSERT_TRUE(hold.held()) << dlerror();
    ASSERT_EQ(ZTDevOpenDriver(0), ZT_OK);
    ASSERT_EQ(ZTDevOpenDriver(0), ZT_OK);
    hold.Release();
    EXPECT_TRUE(Type0Mapped());
    EXPECT_EQ(ZTDevCloseDriver(0), ZT_OK);
    EXPECT_TRUE(Type0Mapped()) << "an open took no reference, or a close dropped two";
    EXPECT_EQ(ZTDevGetFuncAddr(0, "Identify", &entry, 1, 1), ZT_OK);
    EXPECT_EQ(ZTDevCloseDriver(0), ZT_OK);
    EXPECT_FALSE(Type0Mapped()) << "an open took more than one reference";
    EXPECT_EQ(Recorder().driver[0].loads, 1);
    EXPECT_EQ(ZTDevCloseDriver(0), ZT_OK);
    EXPECT_EQ(ZTDevGetFuncAddr(0, "Identify", &entry, 1, 1), ZT_OPEN_DRIVER_FAILED);
}

// A driver that the library opened is its own to find and to close, whatever the process loads
// and releases meanwhile: an unrelated object, or the same driver loaded and released by the
// application, by its name or by its full path. One close still drops exactly the open's
// reference, after which the driver is found no more.
TEST_F(PosixModuleLoadingTest, DriverTheLibraryOpenedStaysItsOwnThroughOtherLoads) {
    struct Case {
        const char* what;
        std::string other;
    };
    const Case cases[] = {
        {"an unrelated object loaded and unloaded", ByPath("xZT1Ad32.dll")},
        {"the driver loaded and released by name", kDriverFiles[3]},
        {"the driver loaded and released by full path",
         FixtureDirectory() + "/" + kDriverFiles[3]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZtfixRecorderReset();
        ASSERT_EQ(ZTDevOpenDriver(3), ZT_OK);
        void* opened = nullptr;
        ASSERT_EQ(ZTDevGetFuncAddr(3, "Identify", &opened, 1, 1), ZT_OK);
        for (int i = 0; i < 2; ++i) {
            void* other = dlopen(c.other.c_str(), RTLD_NOW | RTLD_LOCAL);
            ASSERT_NE(other, nullptr) << dlerror();
            dlclose(other);
        }
        void* entry = nullptr;
        EXPECT_EQ(ZTDevGetFuncAddr(3, "Identify", &entry, 1, 1), ZT_OK);
        EXPECT_EQ(entry, opened);
        EXPECT_EQ(ZTDevGetFuncAddr(3, "NoSuchFunction", &entry, 1, 1), ZT_NOT_SUPPORT_INTERFACE);
        EXPECT_EQ(Recorder().driver[3].loads, 1) << "mapped a second time";
        EXPECT_EQ(ZTDevCloseDriver(3), ZT_OK);
        EXPECT_FALSE(IsLoaded(kDriverFiles[3])) << "the close dropped no reference";
        entry = nullptr;
        EXPECT_EQ(ZTDevGetFuncAddr(3, "Identify", &entry, 1, 1), ZT_OPEN_DRIVER_FAILED);
        EXPECT_EQ(ZTDevCloseDriver(3), ZT_OK);
    }
}

// Imports are bound when the module opens: a driver whose import no module defines does not
// open, rather than opening and failing at its first call.
TEST_F(PosixModuleLoadingTest, DriverWithUnboundImportDoesNotOpen) {
    void* lazily = dlopen(kDriverFiles[1], RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(lazily, nullptr) << "the fixture should open when bound lazily: " << dlerror();
    dlclose(lazily);
    ZtfixRecorderReset();

    EXPECT_EQ(ZTDevOpenDriver(1), ZT_OPEN_DRIVER_FAILED);
    void* entry = nullptr;
    EXPECT_EQ(ZTDevGetFuncAddr(1, "CallUnbound", &entry, 0, 0), ZT_OPEN_DRIVER_FAILED);
    EXPECT_EQ(Recorder().driver[1].loads, 0);
    EXPECT_FALSE(IsLoaded(kDriverFiles[1]));
}

// An opened driver's exports are reached through its handle only, never through the process's
// global symbol scope, where they could take the place of another module's symbols.
TEST_F(PosixModuleLoadingTest, OpenedDriverStaysOutOfGlobalScope) {
    ASSERT_EQ(ZTDevOpenDriver(3), ZT_OK);
    void* entry = nullptr;
    EXPECT_EQ(ZTDevGetFuncAddr(3, "GetCardNumber", &entry, 1, 1), ZT_OK);
    EXPECT_NE(entry, nullptr);
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "MQ505GetCardNumber"), nullptr);
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "MQ505Identify"), nullptr);
    EXPECT_EQ(ZTDevCloseDriver(3), ZT_OK);
}

}  // namespace
}  // namespace ztdev::integration
