// The walk of the loaded objects: which object a file name finds, what is remembered between
// walks and when it must be read again, the handles it hands out, and the loader behaviour it
// relies on beyond the documented interface.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // dl_iterate_phdr, dlinfo
#endif
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <limits.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/posix/loaded_objects.h"
#include "platform/posix/module_search.h"
#include "platform/platform.h"

// The loader calls of this program counted: the walk and the platform layer that is linked in
// call these definitions, which pass every call on to the loader's own.
namespace {
int gWalks = 0;
int gOpens = 0;
}  // namespace

extern "C" int dl_iterate_phdr(int (*callback)(dl_phdr_info*, std::size_t, void*), void* data) {
    using Walk = int (*)(int (*)(dl_phdr_info*, std::size_t, void*), void*);
    static const auto walk = reinterpret_cast<Walk>(dlsym(RTLD_NEXT, "dl_iterate_phdr"));
    ++gWalks;
    return walk(callback, data);
}

extern "C" void* dlopen(const char* file, int mode) noexcept {
    using Open = void* (*)(const char*, int);
    static const auto open = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dlopen"));
    ++gOpens;
    return open(file, mode);
}

namespace ztdev::platform {
namespace {

std::string ObjectPath(const char* folderAndFile) {
    return std::string(ZTDEV_WALK_OBJECTS_DIR "/") + folderAndFile;
}

// An object the test holds by full path, dropped when this goes. The path is kept without a
// heap block, so that an object loaded right after another was unloaded may take its name's.
class Held {
public:
    explicit Held(const char* folderAndFile) {
        std::snprintf(path_, sizeof path_, "%s/%s", ZTDEV_WALK_OBJECTS_DIR, folderAndFile);
        handle_ = dlopen(path_, RTLD_NOW | RTLD_LOCAL);
    }
    ~Held() { Release(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    void Release() {
        if (handle_ != nullptr) dlclose(handle_);
        handle_ = nullptr;
    }
    void* handle() const { return handle_; }
    std::string path() const { return path_; }

private:
    char path_[PATH_MAX];
    void* handle_ = nullptr;
};

bool Mapped(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) dlclose(handle);
    return handle != nullptr;
}

// The walk's answer: the path it gives, "" when nothing is loaded, the name itself when the
// loader is to decide.
std::string Find(const char* fileName, std::size_t capacity = PATH_MAX) {
    std::vector<char> path(capacity);
    const char* found = LoadedObjectName(fileName, path.data(), capacity);
    return found != nullptr ? found : "";
}

int Identify(ModuleHandle module) {
    void* address = LookupExport(module, "WalkIdentify");
    if (address == nullptr) return 0;
    int (*identify)();
    std::memcpy(&identify, &address, sizeof identify);
    return identify();
}

// The base name or the SONAME matches whole; the first object in load order wins, and the
// next one of that name answers once the first is gone.
TEST(LoadedObjectWalkTest, FindsFirstExactMatchInLoadOrder) {
    Held first("a/WalkFirst.so");
    Held second("b/WalkFirst.so");
    Held soname("a/walk-soname.so");
    ASSERT_TRUE(first.handle() && second.handle() && soname.handle()) << dlerror();
    struct Case {
        const char* fileName;
        std::string expected;
    };
    const Case cases[] = {
        {"WalkFirst.so", first.path()},
        {"walk-first-b.so", second.path()},
        {"WalkSonameExact.so", soname.path()},
        {"walk-soname.so", soname.path()},
        {"WalkSonameExact", ""},     // a prefix of the SONAME
        {"WalkSonameExact.so.1", ""},  // the SONAME is a prefix of it
        {"walk-soname", ""},
        {"WalkSonameExact.s", ""},
        {"alkFirst.so", ""},  // a suffix of the base name
        {"walkfirst.so", ""},
    };
    // Walked, then remembered, then walked again over the objects it knows after a change.
    const char* const rounds[] = {" walked", " remembered", " after a change"};
    for (const char* round : rounds) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.fileName) + round);
            if (round == rounds[2]) {
                Held unrelated("a/WalkSwapA.so");
            }
            EXPECT_EQ(Find(c.fileName), c.expected);
        }
    }
    { Held unrelated("a/WalkSwapA.so"); }  // walked again, over objects it knows
    EXPECT_EQ(Find("WalkFirst.so"), first.path());
    first.Release();
    EXPECT_EQ(Find("WalkFirst.so"), second.path());
    second.Release();
    EXPECT_EQ(Find("WalkFirst.so"), "");
}

// Every change, by anyone, is seen: a remembered answer is never given for an object that is
// gone, nor kept from one that came. Two objects of one size follow each other with no walk
// in between, so that the second is mapped where the first was, its name where the first's
// was; their SONAMEs differ in length.
TEST(LoadedObjectWalkTest, ChangesAnywhereAreSeen) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Held a("a/WalkSwapA.so");
        ASSERT_NE(a.handle(), nullptr) << dlerror();
        EXPECT_EQ(Find("walk-swap-a.so"), a.path());
        EXPECT_EQ(Find("walk-swap-a.so"), a.path());
        EXPECT_EQ(Find("walk-swap-bbbb.so"), "");
        a.Release();
        Held b("a/WalkSwapB.so");
        ASSERT_NE(b.handle(), nullptr) << dlerror();
        EXPECT_EQ(Find("walk-swap-bbbb.so"), b.path()) << "taken for the object before it";
        EXPECT_EQ(Find("WalkSwapB.so"), b.path());
        EXPECT_EQ(Find("walk-swap-a.so"), "");
        {
            Held unrelated("a/WalkFirst.so");  // a load and an unload elsewhere
        }
        EXPECT_EQ(Find("walk-swap-bbbb.so"), b.path());
        b.Release();
        EXPECT_EQ(Find("walk-swap-bbbb.so"), "") << "an unload was not seen";
    }
}

// Names up to 63 characters are remembered, longer ones walked for each time; either way
// every answer is the true one. A path too long for the caller's buffer leaves the decision to
// the loader, and the next caller with room gets the path.
TEST(LoadedObjectWalkTest, AnswersHoldAtTheLimitsOfWhatIsRemembered) {
    for (const char* name : {ZTDEV_WALK_NAME63, ZTDEV_WALK_NAME64}) {
        SCOPED_TRACE(name);
        const std::string folderAndFile = std::string("a/") + name;
        {
            Held held(folderAndFile.c_str());
            ASSERT_NE(held.handle(), nullptr) << dlerror();
            for (int i = 0; i < 3; ++i) EXPECT_EQ(Find(name), held.path());
        }
        EXPECT_EQ(Find(name), "");
        EXPECT_EQ(Find(name), "");
        Held again(folderAndFile.c_str());
        ASSERT_NE(again.handle(), nullptr) << dlerror();
        EXPECT_EQ(Find(name), again.path()) << "a load after the find was not seen";
    }
    Held held("a/WalkFirst.so");
    ASSERT_NE(held.handle(), nullptr) << dlerror();
    const std::size_t fits = held.path().size() + 1;
    EXPECT_EQ(Find("WalkFirst.so", fits - 1), "WalkFirst.so");
    EXPECT_EQ(Find("WalkFirst.so", fits - 1), "WalkFirst.so");
    EXPECT_EQ(Find("WalkFirst.so", fits), held.path());
    EXPECT_EQ(Find("WalkFirst.so", fits - 1), "WalkFirst.so");
}

// A walk for a name too long to remember may be the first after a change: the answers kept
// from before the change are then never given, whether the object they found went or the one
// they missed came.
TEST(LoadedObjectWalkTest, NoAnswerFromBeforeAChangeAfterAWalkForALongName) {
    for (const bool loadedBefore : {true, false}) {
        SCOPED_TRACE(loadedBefore ? "unloaded since" : "loaded since");
        Held held("a/walk-soname.so");
        ASSERT_NE(held.handle(), nullptr) << dlerror();
        const std::string path = held.path();
        if (!loadedBefore) held.Release();
        EXPECT_EQ(Find("WalkSonameExact.so"), loadedBefore ? path : "");
        EXPECT_EQ(Find("WalkSonameExact.so"), loadedBefore ? path : "");  // remembered
        Held other(loadedBefore ? "a/WalkFirst.so" : "a/walk-soname.so");
        ASSERT_NE(other.handle(), nullptr) << dlerror();
        if (loadedBefore) held.Release();
        EXPECT_EQ(Find(ZTDEV_WALK_NAME64), "");  // walked, and not remembered
        EXPECT_EQ(Find("WalkSonameExact.so"), loadedBefore ? "" : path);
    }
}

// A handle that a find had to ask the loader for is noted: later finds of that object take it
// from the walk, also after an unrelated load and unload, and ask the loader no more.
TEST(LoadedObjectWalkTest, FindAsksTheLoaderForAHandleOnce) {
    Held held("a/WalkFirst.so");
    ASSERT_NE(held.handle(), nullptr) << dlerror();
    gOpens = 0;
    EXPECT_EQ(FindLoadedModule("WalkFirst.so"), held.handle());
    EXPECT_EQ(gOpens, 1) << "the first find asks the loader";
    for (const bool changed : {false, true, false}) {
        SCOPED_TRACE(changed ? "after a change" : "steady");
        if (changed) {
            Held unrelated("a/WalkSwapA.so");
        }
        gOpens = 0;
        EXPECT_EQ(FindLoadedModule("WalkFirst.so"), held.handle());
        EXPECT_EQ(gOpens, 0);
    }
}

// The find hands out the loader's own handle, takes no reference, and reaches the module's
// own exports only, also for an object that nobody ever opened itself (a dependency).
TEST(LoadedObjectWalkTest, FindHandsOutTheLoadersHandleWithoutAReference) {
    std::string dependencyPath;
    {
        Held host("c/WalkHost.so");
        ASSERT_NE(host.handle(), nullptr) << dlerror();
        dependencyPath = ObjectPath("c/WalkDependency.so");
        ASSERT_TRUE(Mapped(dependencyPath));
        void* plain = dlopen(dependencyPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(dlsym(plain, "strlen"), nullptr) << "the fixture does not reach libc";
        dlclose(plain);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            ModuleHandle module = FindLoadedModule("WalkDependency.so");
            ASSERT_NE(module, nullptr);
            EXPECT_EQ(Identify(module), 8);
            EXPECT_EQ(LookupExport(module, "strlen"), nullptr);
            EXPECT_EQ(LookupExport(module, "NoSuchExport"), nullptr);
            { Held unrelated("a/WalkFirst.so"); }
        }
        ModuleHandle module = FindLoadedModule("WalkHost.so");
        EXPECT_EQ(module, host.handle());
        EXPECT_EQ(Identify(module), 9);
        EXPECT_EQ(LookupExport(module, "strlen"), nullptr);
        EXPECT_NE(dlsym(module, "WalkDependencyIdentify"), nullptr);
        EXPECT_EQ(LookupExport(module, "WalkDependencyIdentify"), nullptr);
    }
    EXPECT_FALSE(Mapped(dependencyPath)) << "a find kept a reference";
    EXPECT_FALSE(Mapped(ObjectPath("c/WalkHost.so")));
    EXPECT_EQ(FindLoadedModule("WalkDependency.so"), nullptr);
}

// A load of a loaded object adds exactly one reference to it, wherever it was loaded from.
TEST(LoadedObjectWalkTest, LoadOfLoadedObjectAddsOneReference) {
    Held held("a/walk-soname.so");
    ASSERT_NE(held.handle(), nullptr) << dlerror();
    ModuleHandle first = LoadModuleFile("WalkSonameExact.so");
    ModuleHandle second = LoadModuleFile("WalkSonameExact.so");
    EXPECT_EQ(first, held.handle());
    EXPECT_EQ(second, held.handle());
    EXPECT_EQ(Identify(second), 3);
    ReleaseModuleHandle(first);
    held.Release();
    EXPECT_TRUE(Mapped(ObjectPath("a/walk-soname.so")));
    EXPECT_EQ(FindLoadedModule("WalkSonameExact.so"), second);
    ReleaseModuleHandle(second);
    EXPECT_FALSE(Mapped(ObjectPath("a/walk-soname.so")));
    EXPECT_EQ(FindLoadedModule("WalkSonameExact.so"), nullptr);
}

// A module that this library holds stays what a find of its name returns, also once the
// application let go of it and another object of that name came, until the library's last
// reference goes.
TEST(LoadedObjectWalkTest, ModuleTheLibraryHoldsStaysTheFindOfItsName) {
    Held first("a/WalkFirst.so");
    ASSERT_NE(first.handle(), nullptr) << dlerror();
    const std::string firstPath = first.path();
    ModuleHandle module = LoadModuleFile("WalkFirst.so");
    ASSERT_EQ(module, first.handle());
    first.Release();
    Held second("b/WalkFirst.so");
    ASSERT_NE(second.handle(), nullptr) << dlerror();
    EXPECT_EQ(FindLoadedModule("WalkFirst.so"), module);
    EXPECT_EQ(Identify(FindLoadedModule("WalkFirst.so")), 1);
    ReleaseModuleHandle(module);
    EXPECT_FALSE(Mapped(firstPath));
    ModuleHandle now = FindLoadedModule("WalkFirst.so");
    EXPECT_EQ(now, second.handle());
    if (now != nullptr) {
        EXPECT_EQ(Identify(now), 2);
    }
}

// A module that the library's own load brought in is found from the library's record while it
// holds it: no walk and no second dlopen, whatever else is loaded and released meanwhile (an
// unrelated object; the same module by the application, by its name and by its full path);
// its lookups still find only its own exports, and once released it is found no more.
TEST(LoadedObjectWalkTest, ModuleTheLibraryLoadedIsFoundFromItsRecord) {
    const std::string path = ObjectPath("searched/WalkSearched.so");
    ASSERT_FALSE(Mapped(path));
    ModuleHandle module = LoadModuleFile("WalkSearched.so");
    ASSERT_NE(module, nullptr) << dlerror();
    struct Case {
        const char* what;
        std::string other;
    };
    const Case cases[] = {
        {"an unrelated object loaded and unloaded", ObjectPath("a/WalkFirst.so")},
        {"the module loaded and released by name", "WalkSearched.so"},
        {"the module loaded and released by full path", path},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        void* other = dlopen(c.other.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(other, nullptr) << dlerror();
        dlclose(other);
        gWalks = gOpens = 0;
        EXPECT_EQ(FindLoadedModule("WalkSearched.so"), module);
        EXPECT_EQ(Identify(module), 10);
        EXPECT_EQ(LookupExport(module, "strlen"), nullptr);
        EXPECT_EQ(gWalks, 0);
        EXPECT_EQ(gOpens, 0);
    }
    ReleaseModuleHandle(module);
    EXPECT_FALSE(Mapped(path)) << "the library's load took more than one reference";
    EXPECT_EQ(FindLoadedModule("WalkSearched.so"), nullptr);
}

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Write(const std::string& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

// The guard before a first load judges a file that it found sound before by its status alone;
// one changed since, in place or by another file taking its name, is examined again, and a
// truncated one is refused however it was judged before.
TEST(LoadGuardTest, AFileChangedSinceItWasFoundSoundIsExaminedAgain) {
    std::string pattern = ::testing::TempDir() + "ztdev-guard-XXXXXX";  // TMPDIR's, or /tmp
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr) << pattern;
    const char* folder = pattern.c_str();
    const std::string file = std::string(folder) + "/Guarded.so";
    const std::string other = std::string(folder) + "/Other.so";
    const std::string whole = Contents(ObjectPath("a/WalkFirst.so"));
    ASSERT_GT(whole.size(), 4096u);
    const std::string truncated = whole.substr(0, whole.size() / 2);
    struct Case {
        const char* what;
        const std::string* contents;  // null: left as it is
        bool replaced;                // by a rename of another file, else written in place
        bool safe;
    };
    const Case cases[] = {
        {"first examined", &whole, false, true},
        {"unchanged", nullptr, false, true},
        {"truncated in place", &truncated, false, false},
        {"whole again", &whole, false, true},
        {"replaced by a truncated file", &truncated, true, false},
        {"replaced by a whole file", &whole, true, true},
        {"unchanged after that", nullptr, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.contents != nullptr) {
            Write(c.replaced ? other : file, *c.contents);
            if (c.replaced) {
                ASSERT_EQ(std::rename(other.c_str(), file.c_str()), 0);
            }
        }
        EXPECT_EQ(SafeToLoad(file.c_str()), c.safe);
    }
    unlink(file.c_str());
    rmdir(folder);
}

// The guard judges the libraries that the loader would map with a module as the module itself:
// one found sound before and unchanged by its status, one changed since examined again.
TEST(LoadGuardTest, ALibraryOfTheModuleIsJudgedAsTheModuleIs) {
    std::string pattern = ::testing::TempDir() + "ztdev-guard-XXXXXX";
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr) << pattern;
    const std::string folder = pattern;
    const std::string module = folder + "/Guarded.dll";
    const std::string library = folder + "/libztguard_dep.so";
    const std::string other = folder + "/other.so";
    const std::string whole = Contents(ZTDEV_GUARD_LIBRARY);
    ASSERT_GT(whole.size(), 16384u);
    const std::string truncated = whole.substr(0, 8000);
    Write(module, Contents(ZTDEV_GUARD_MODULE));
    enum Change { kNone, kInPlace, kRenamed, kFifo, kModuleRewritten };
    struct Case {
        const char* what;
        Change change;
        const std::string* contents;
        bool safe;
    };
    const Case cases[] = {
        {"first examined", kInPlace, &whole, true},
        {"unchanged", kNone, nullptr, true},
        {"truncated in place", kInPlace, &truncated, false},
        {"whole again", kInPlace, &whole, true},
        {"replaced by a truncated file", kRenamed, &truncated, false},
        {"replaced by a FIFO", kFifo, nullptr, false},
        {"replaced by a whole file", kRenamed, &whole, true},
        {"the module written again, its library unchanged", kModuleRewritten, nullptr, true},
        {"unchanged after that", kNone, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.change == kInPlace) Write(library, *c.contents);
        if (c.change == kRenamed) {
            Write(other, *c.contents);
            ASSERT_EQ(std::rename(other.c_str(), library.c_str()), 0);
        }
        if (c.change == kFifo) {
            unlink(library.c_str());
            ASSERT_EQ(mkfifo(library.c_str(), 0600), 0);
        }
        if (c.change == kModuleRewritten) Write(module, Contents(ZTDEV_GUARD_MODULE));
        EXPECT_EQ(SafeToLoad(module.c_str()), c.safe);
    }
    unlink(library.c_str());
    unlink(module.c_str());
    rmdir(folder.c_str());
}

// ---- The loader's behaviour that the walk relies on ----

struct Seen {
    std::vector<ElfW(Addr)> addresses;
    std::vector<const char*> names;
};

int Collect(dl_phdr_info* info, std::size_t, void* data) {
    auto* seen = static_cast<Seen*>(data);
    seen->addresses.push_back(info->dlpi_addr);
    seen->names.push_back(info->dlpi_name);
    return 0;
}

Seen Walk() {
    Seen seen;
    dl_iterate_phdr(Collect, &seen);
    return seen;
}

link_map* MapOf(void* handle) {
    link_map* map = nullptr;
    return dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 ? map : nullptr;
}

// Objects come in load order, and a new one comes last, also after an unload has left a gap.
TEST(LoaderBehaviourTest, NewObjectsComeLastInLoadOrder) {
    Held a("a/WalkFirst.so");
    Held b("b/WalkFirst.so");
    ASSERT_TRUE(a.handle() && b.handle());
    Seen seen = Walk();
    ASSERT_GE(seen.addresses.size(), 2u);
    EXPECT_EQ(seen.addresses.back(), MapOf(b.handle())->l_addr);
    EXPECT_EQ(seen.addresses[seen.addresses.size() - 2], MapOf(a.handle())->l_addr);
    a.Release();
    Held c("a/walk-soname.so");
    ASSERT_NE(c.handle(), nullptr);
    seen = Walk();
    EXPECT_EQ(seen.addresses.back(), MapOf(c.handle())->l_addr);
    EXPECT_EQ(seen.addresses[seen.addresses.size() - 2], MapOf(b.handle())->l_addr);
}

// The link maps from the program's own through l_next are the walk's objects in its order,
// with its addresses and the very same name strings; and a handle is its object's link map.
TEST(LoaderBehaviourTest, LinkMapsLineUpWithTheWalkAndAreTheHandles) {
    Held a("a/WalkFirst.so");
    Held host("c/WalkHost.so");
    ASSERT_TRUE(a.handle() && host.handle());
    void* program = dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(program, nullptr);
    const link_map* map = MapOf(program);
    dlclose(program);
    const Seen seen = Walk();
    for (std::size_t i = 0; i < seen.addresses.size(); ++i, map = map->l_next) {
        ASSERT_NE(map, nullptr) << i;
        EXPECT_EQ(map->l_addr, seen.addresses[i]) << i;
        EXPECT_EQ(map->l_name, seen.names[i]) << i;
    }
    EXPECT_EQ(map, nullptr);
    EXPECT_EQ(MapOf(a.handle()), a.handle());
    EXPECT_EQ(MapOf(host.handle()), host.handle());
    void* dependency = dlopen(ObjectPath("c/WalkDependency.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(dependency, nullptr);
    dlclose(dependency);
    EXPECT_EQ(MapOf(dependency), dependency);
    // Once returned, the handle keeps serving while the object stays loaded.
    EXPECT_NE(dlsym(dependency, "WalkIdentify"), nullptr);
}

}  // namespace
}  // namespace ztdev::platform
