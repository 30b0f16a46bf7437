// The loader cache as the explanation reads it: a cache that ldconfig itself makes, crafted
// caches whose entries are near misses of the name asked for (a longer or shorter name,
// another library, another ABI's library of the same name), each of which must not be taken
// for the module's place, and the loader's own choice from a crafted cache put in the place
// of /etc/ld.so.cache in a mount namespace of the test's own.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/module_search.h"

namespace {

struct Freed {
    void operator()(char* text) const { std::free(text); }
};

// What the cache file at `cache` gives `name`, or "" for nothing.
std::string Lookup(const std::string& cache, const char* name) {
    std::unique_ptr<char, Freed> found(ztdev::platform::LoaderCacheEntry(cache.c_str(), name));
    return found ? std::string(found.get()) : std::string();
}

struct Entry {
    std::string key;
    std::string value;
    std::int32_t flags;
};

void Put32(std::string& out, std::size_t at, std::uint32_t value) {
    std::memcpy(&out[at], &value, sizeof value);
}

// A cache in ldconfig's format with `entries` in this order, after `before` (an older
// format's part); string offsets count from the start of the new format's header.
std::string CacheBytes(const std::vector<Entry>& entries, const std::string& before = "") {
    const std::size_t strings = 48 + 24 * entries.size();
    std::string header(strings, '\0');
    std::memcpy(&header[0], "glibc-ld.so.cache1.1", 20);
    Put32(header, 20, static_cast<std::uint32_t>(entries.size()));
    std::string text;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t at = 48 + 24 * i;
        Put32(header, at, static_cast<std::uint32_t>(entries[i].flags));
        Put32(header, at + 4, static_cast<std::uint32_t>(strings + text.size()));
        text += entries[i].key + '\0';
        Put32(header, at + 8, static_cast<std::uint32_t>(strings + text.size()));
        text += entries[i].value + '\0';
    }
    Put32(header, 24, static_cast<std::uint32_t>(text.size()));
    return before + header + text;
}

// The flags of the entry for `key` in the cache at `path`: ldconfig's mark of the ABI of
// the library it found there; -1 when there is none.
std::int32_t FlagsOf(const std::string& path, const std::string& key) {
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), {});
    const std::size_t start = bytes.find("glibc-ld.so.cache1.1");
    if (start == std::string::npos || start + 48 > bytes.size()) return -1;
    std::uint32_t count;
    std::memcpy(&count, &bytes[start + 20], sizeof count);
    for (std::size_t i = 0; i < count && start + 48 + 24 * (i + 1) <= bytes.size(); ++i) {
        std::int32_t flags;
        std::uint32_t at;
        std::memcpy(&flags, &bytes[start + 48 + 24 * i], sizeof flags);
        std::memcpy(&at, &bytes[start + 48 + 24 * i + 4], sizeof at);
        if (start + at < bytes.size() && bytes.compare(start + at, key.size() + 1,
                                                       key.c_str(), key.size() + 1) == 0) {
            return flags;
        }
    }
    return -1;
}

class LoaderCache : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string pattern = ::testing::TempDir() + "ztdev-cache-XXXXXX";
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr) << pattern;
        folder_ = new std::string(pattern);
    }
    static void TearDownTestSuite() {
        if (folder_ == nullptr) return;
        const std::string command = "rm -rf '" + *folder_ + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        delete folder_;
        folder_ = nullptr;
    }

    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = *folder_ + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // The cache that ldconfig makes for a copy of this build's library with the soname
    // libztagree_absent.so; its path, or "" (with the reason added) when ldconfig cannot run.
    std::string RealCache() {
        const std::string libraries = *folder_ + "/libraries";
        mkdir(libraries.c_str(), 0755);
        const std::string copy = "cp '" ZTDEV_CACHE_LIBRARY "' '" + libraries + "/'";
        if (std::system(copy.c_str()) != 0) return "";
        const std::string conf = Write("ld.so.conf", libraries + "\n");
        const std::string cache = *folder_ + "/ldconfig.cache";
        const std::string command = "'" ZTDEV_LDCONFIG "' -X -C '" + cache + "' -f '" + conf + "'";
        const int status = std::system(command.c_str());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "";
        return cache;
    }

    // The flags that ldconfig gives a library of this process's ABI.
    std::int32_t OwnFlags() {
        const std::string cache = RealCache();
        return cache.empty() ? -1 : FlagsOf(cache, "libztagree_absent.so");
    }

    static std::string* folder_;
};

std::string* LoaderCache::folder_ = nullptr;

TEST_F(LoaderCache, ReadsTheCacheThatLdconfigMakes) {
    const std::string cache = RealCache();
    ASSERT_FALSE(cache.empty()) << "ldconfig " ZTDEV_LDCONFIG " could not make a cache";
    EXPECT_EQ(Lookup(cache, "libztagree_absent.so"),
              *folder_ + "/libraries/libztagree_absent.so");
    for (const char* near : {"libztagree_absent.s", "libztagree_absent.so.1", "libztagree",
                             "libztagree_absent.so/", ""}) {
        EXPECT_EQ(Lookup(cache, near), "") << near;
    }
}

TEST_F(LoaderCache, TakesOnlyTheEntryOfThatNameForThisAbi) {
    const std::int32_t own = OwnFlags();
    ASSERT_NE(own, -1) << "ldconfig " ZTDEV_LDCONFIG " made no entry for the library";
    // The flags of x86-64's x32 and of 32-bit x86 libraries: ldconfig lists those before the
    // 64-bit ones of the same name.
    const std::int32_t x32 = 0x0803, i386 = 0x0003;
    ASSERT_TRUE(own != x32 && own != i386) << "this test is for a 64-bit process: " << own;
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        const char* expected;  // "" for no cache place
    };
    const std::vector<Case> cases = {
        {"the entry of that name", {{"libztc.so.1", "/a/libztc.so.1", own}}, "/a/libztc.so.1"},
        {"a longer name that begins with it", {{"libztc.so.1.2", "/a/libztc.so.1.2", own}}, ""},
        {"a shorter name that it begins with", {{"libztc.so", "/a/libztc.so", own}}, ""},
        {"another library", {{"libother.so.1", "/a/libother.so.1", own}}, ""},
        {"among others, sorted as ldconfig sorts",
         {{"libztd.so.1", "/a/libztd.so.1", own}, {"libztc.so.1", "/b/libztc.so.1", own},
          {"libztb.so.1", "/a/libztb.so.1", own}},
         "/b/libztc.so.1"},
        {"another ABI's entry of that name first",
         {{"libztc.so.1", "/x32/libztc.so.1", x32}, {"libztc.so.1", "/64/libztc.so.1", own},
          {"libztc.so.1", "/32/libztc.so.1", i386}},
         "/64/libztc.so.1"},
        {"another ABI's entries alone",
         {{"libztc.so.1", "/x32/libztc.so.1", x32}, {"libztc.so.1", "/32/libztc.so.1", i386}},
         ""},
        {"two entries of that name", {{"libztc.so.1", "/first/libztc.so.1", own},
                                      {"libztc.so.1", "/second/libztc.so.1", own}},
         "/first/libztc.so.1"},
    };
    for (const Case& c : cases) {
        const std::string cache = Write("crafted.cache", CacheBytes(c.entries));
        EXPECT_EQ(Lookup(cache, "libztc.so.1"), c.expected) << c.name;
    }
    // An older file: the old format's part comes first, and offsets count from the new header.
    const std::string older = Write("older.cache",
        CacheBytes({{"libztc.so.1", "/a/libztc.so.1", own}},
                   std::string("ld.so-1.7.0\0\0\0\0\0", 16)));
    EXPECT_EQ(Lookup(older, "libztc.so.1"), "/a/libztc.so.1");
}

TEST_F(LoaderCache, ADamagedCacheGivesNothingAndIsReadWithinTheFile) {
    const std::int32_t own = OwnFlags();
    ASSERT_NE(own, -1) << "ldconfig " ZTDEV_LDCONFIG " made no entry for the library";
    std::string outOfRange = CacheBytes({{"libztc.so.1", "/a/libztc.so.1", own}});
    Put32(outOfRange, 48 + 4, 1u << 30);  // the key's offset past the end
    std::string tooMany = CacheBytes({{"libztb.so.1", "/a/libztb.so.1", own}});
    Put32(tooMany, 20, 1000000);  // more entries than the file holds
    std::string cut = CacheBytes({{"libztc.so.1", "/a/libztc.so.1", own}});
    cut.resize(60);  // the entry's strings missing
    for (const std::string& bytes : {outOfRange, tooMany, cut, std::string("glibc-ld.so.cache")}) {
        EXPECT_EQ(Lookup(Write("damaged.cache", bytes), "libztc.so.1"), "");
    }
    EXPECT_EQ(Lookup(*folder_ + "/no-such.cache", "libztc.so.1"), "");
}

// In a child with a mount namespace of its own, `cache` bound over /etc/ld.so.cache: the
// place that the retraced search gives the bare `name` as "loader cache" and the file that the
// loader loads, as "PLACE\nLOADED"; "" when no such namespace can be made here, "failed"
// when the child did not answer otherwise.
std::string InNamespace(const std::string& cache, const char* name) {
    int channel[2];
    if (pipe(channel) != 0) return "failed";
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        bool made = unshare(CLONE_NEWNS) == 0;
        if (!made && unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
            // This user as root of a user namespace, which may then mount.
            const std::string maps[][2] = {{"/proc/self/setgroups", "deny"},
                                           {"/proc/self/uid_map", "0 " + std::to_string(uid) + " 1"},
                                           {"/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"}};
            made = true;
            for (const auto& map : maps) {
                const int fd = open(map[0].c_str(), O_WRONLY);
                made = made && fd >= 0 &&
                       write(fd, map[1].data(), map[1].size()) ==
                           static_cast<ssize_t>(map[1].size());
                if (fd >= 0) close(fd);
            }
        }
        if (!made || mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(cache.c_str(), "/etc/ld.so.cache", "none", MS_BIND, nullptr) != 0) {
            _exit(3);
        }
        std::string out;
        auto* scratch = static_cast<ztdev::platform::SearchPlace*>(
            std::malloc(sizeof(ztdev::platform::SearchPlace)));
        auto take = [](void* context, ztdev::platform::SearchPlace& place,
                       ztdev::platform::CandidateVerdict) {
            if (std::strcmp(place.origin, "loader cache") == 0) {
                *static_cast<std::string*>(context) = place.path;
            }
            return false;
        };
        ztdev::platform::WalkSearch(name, *scratch, take, &out);
        std::free(scratch);
        out += "\n";
        if (void* module = dlopen(name, RTLD_NOW | RTLD_LOCAL)) {
            link_map* map = nullptr;
            if (dlinfo(module, RTLD_DI_LINKMAP, &map) == 0) out += map->l_name;
        }
        const bool sent =
            write(channel[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
        _exit(sent ? 0 : 4);
    }
    close(channel[1]);
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;) got.append(buffer, n);
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) return "";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? got : "failed";
}

TEST_F(LoaderCache, TheLoaderTakesTheSamePlaceFromTheCache) {
    const std::int32_t own = OwnFlags();
    ASSERT_NE(own, -1) << "ldconfig " ZTDEV_LDCONFIG " made no entry for the library";
    // Two copies of one library, the first listed as x32's: the loader takes the second.
    const char* name = "libztagree_absent.so";
    std::vector<Entry> entries;
    for (const char* copy : {"x32", "own"}) {
        const std::string folder = *folder_ + "/" + copy;
        mkdir(folder.c_str(), 0755);
        const std::string command = "cp '" ZTDEV_CACHE_LIBRARY "' '" + folder + "/'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        entries.push_back({name, folder + "/" + name, copy[0] == 'x' ? 0x0803 : own});
    }
    const std::string cache = Write("namespace.cache", CacheBytes(entries));
    const std::string got = InNamespace(cache, name);
    if (got.empty()) GTEST_SKIP() << "no mount namespace can be made here (unshare refused)";
    const std::string expected = *folder_ + "/own/" + name;
    EXPECT_EQ(got, expected + "\n" + expected) << "the retraced place, then the loader's";
}

}  // namespace
