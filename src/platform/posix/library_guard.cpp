// The libraries that the loader would map for a module, retraced before its first load, the
// way glibc's _dl_map_object_deps takes them: breadth first, each DT_NEEDED name of an object
// searched for by that object's rules (no DT_RUNPATH: the DT_RPATH of the object and of each
// object that loaded it, up through this library's own chain; then LD_LIBRARY_PATH; then its
// DT_RUNPATH; then the loader cache and the default folders unless DF_1_NODEFLIB), a name
// that an object of this load already bears taken without a search. The libraries that this
// library itself needs are loaded and never searched for. Only a damaged file found refuses,
// and only when no object of its name, nor of any library on the way to it, is loaded already
// (the loader would take that one instead): asked only then, so that the sound path reads
// nothing but the places' status.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // dladdr1
#endif
#include "platform/posix/library_guard.h"

#include <dlfcn.h>
#include <elf.h>
#include <limits.h>
#include <link.h>
#include <sys/auxv.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics/fixed_text.h"
#include "platform/posix/loaded_objects.h"

namespace ztdev::platform {
namespace {

using diagnostics::PutField;

// Deeper than any kit's libraries go; a longer chain, or a cycle, is not followed further.
constexpr int kMaxDepth = 8;
constexpr int kMaxObjects = 64;

// This library's own dynamic facts, read once: its needed names are always loaded; a
// DT_RUNPATH of its own would hide its chain from its search list.
struct Own {
    bool read = false;
    bool usable = false;
    DynamicFacts facts;
};

Own gOwn;
int gSecure = -1;  // whether the process runs in secure mode; -1 until asked

const DynamicFacts* OwnFacts() {
    if (!gOwn.read) {
        gOwn.read = true;
        Dl_info info;
        link_map* self = nullptr;
        if (dladdr1(reinterpret_cast<void*>(&OwnFacts), &info, reinterpret_cast<void**>(&self),
                    RTLD_DL_LINKMAP) != 0 &&
            self != nullptr) {
            const char* path = self->l_name != nullptr && self->l_name[0] != '\0'
                                   ? self->l_name
                                   : "/proc/self/exe";
            gOwn.usable = ReadDynamicFactsAt(path, gOwn.facts) && gOwn.facts.runpath == nullptr;
        }
    }
    return gOwn.usable ? &gOwn.facts : nullptr;
}

bool Needs(const DynamicFacts& facts, const char* name) {
    unsigned index = 0;
    for (const char* n = NextNeeded(facts, nullptr, index); n != nullptr;
         n = NextNeeded(facts, n, index)) {
        if (std::strcmp(n, name) == 0) return true;
    }
    return false;
}

bool LoadedWithThisLibrary(const DynamicFacts& own, const char* name) {
    return Needs(own, name) || (own.soname != nullptr && std::strcmp(own.soname, name) == 0);
}

// One object of the load: the module (index 0) or a library found for it.
struct Object {
    char* path;                  // where it was found, among the look's texts
    const char* name;            // the name it is needed by; null for the module
    const DynamicFacts* facts;   // null: what it needs is not known, and not judged
    int parent;
    int depth;
};

// The texts of one look (the objects' paths, the folders of their run paths), one after
// another in a block kept between looks: the steady path allocates nothing. A look that needs
// more than the block holds is not sure of anything; the next one has a block twice as large.
struct Texts {
    char* block = nullptr;
    std::size_t size = 0;
    std::size_t used = 0;
    bool shortOfRoom = false;
};

Texts gTexts;

bool StartTexts() {
    if (gTexts.block == nullptr || gTexts.shortOfRoom) {
        const std::size_t size = gTexts.block == nullptr ? 16384 : 2 * gTexts.size;
        char* block = static_cast<char*>(std::malloc(size));
        if (block == nullptr) return gTexts.block != nullptr && !gTexts.shortOfRoom;
        std::free(gTexts.block);
        gTexts.block = block;
        gTexts.size = size;
    }
    gTexts.used = 0;
    gTexts.shortOfRoom = false;
    return true;
}

char* TakeText(std::size_t bytes) {
    if (bytes > gTexts.size - gTexts.used) {
        gTexts.shortOfRoom = true;
        return nullptr;
    }
    char* text = gTexts.block + gTexts.used;
    gTexts.used += bytes;
    return text;
}

char* CopyText(const char* text) {
    const std::size_t bytes = std::strlen(text) + 1;
    char* copy = TakeText(bytes);
    if (copy != nullptr) std::memcpy(copy, text, bytes);
    return copy;
}

// The folders of one search besides the library's own list.
constexpr std::size_t kMaxFolders = 32;
struct Folders {
    const char* items[kMaxFolders];
    std::size_t count = 0;
    bool Push(const char* folder) {
        if (folder == nullptr || count == kMaxFolders) return false;
        items[count++] = folder;
        return true;
    }
};

// The folder that $ORIGIN stands for: that of the path the object was found at, as given
// (not resolved through links), into `out`.
void OriginOf(const char* path, char* out, std::size_t size) {
    const char* slash = std::strrchr(path, '/');
    std::size_t length = slash == nullptr ? 0 : static_cast<std::size_t>(slash - path);
    if (slash == path) length = 1;  // the root folder
    if (length >= size) length = size - 1;
    std::memcpy(out, path, length);
    out[length] = '\0';
}

// One element of a run path with $ORIGIN (or ${ORIGIN}) put in, among the look's texts; null
// for any other token ($LIB, $PLATFORM: not retraced) or no room. An empty element is the
// current folder.
char* Expand(const char* element, std::size_t length, const char* origin) {
    std::size_t tokens = 0;
    for (std::size_t i = 0; i < length; ++i) tokens += element[i] == '$';
    const std::size_t originLength = std::strlen(origin);
    char* out = TakeText(length + tokens * originLength + 2);
    if (out == nullptr) return nullptr;
    std::size_t used = 0;
    for (std::size_t i = 0; i < length;) {
        if (element[i] != '$') {
            out[used++] = element[i++];
            continue;
        }
        const char* rest = element + i + 1;
        const std::size_t left = length - i - 1;
        std::size_t skip = 0;
        if (left >= 8 && std::strncmp(rest, "{ORIGIN}", 8) == 0) {
            skip = 9;
        } else if (left >= 6 && std::strncmp(rest, "ORIGIN", 6) == 0 &&
                   (left == 6 || !(std::isalnum(static_cast<unsigned char>(rest[6])) ||
                                   rest[6] == '_'))) {
            skip = 7;
        } else {
            return nullptr;
        }
        std::memcpy(out + used, origin, originLength);
        used += originLength;
        i += skip;
    }
    if (used == 0) out[used++] = '.';
    out[used] = '\0';
    return out;
}

// Adds the folders of the run path `list` of an object found at `path`; false when one cannot
// be retraced.
bool AddRunPath(Folders& folders, const char* list, const char* path) {
    char origin[kExplainedPathBytes];
    OriginOf(path, origin, sizeof origin);
    for (const char* element = list;; ++element) {
        const char* end = std::strchr(element, ':');
        const std::size_t length =
            end != nullptr ? static_cast<std::size_t>(end - element) : std::strlen(element);
        if (!folders.Push(Expand(element, length, origin))) return false;
        if (end == nullptr) return true;
        element = end;
    }
}

// The places besides the library's own list where object `at` has its needed names searched
// for; false when they cannot be retraced.
bool SearchOf(const Object* objects, int at, Folders& rpaths, Folders& runpaths,
              LibrarySearch& search) {
    const DynamicFacts& facts = *objects[at].facts;
    search.libraryChain = facts.runpath == nullptr;
    search.defaults = (facts.flags1 & DF_1_NODEFLIB) == 0;
    if (facts.runpath != nullptr) {
        if (!AddRunPath(runpaths, facts.runpath, objects[at].path)) return false;
    } else {
        for (int o = at; o >= 0; o = objects[o].parent) {
            const DynamicFacts* chain = objects[o].facts;
            if (chain == nullptr) return false;
            if (chain->rpath == nullptr) continue;
            // Whether the loader reads an RPATH beside a RUNPATH up the chain is not retraced.
            if (chain->runpath != nullptr) return false;
            if (!AddRunPath(rpaths, chain->rpath, objects[o].path)) return false;
        }
    }
    search.rpaths = rpaths.items;
    search.rpathCount = rpaths.count;
    search.runpaths = runpaths.items;
    search.runpathCount = runpaths.count;
    return true;
}

// Whether an object of this load bears the name already: the loader takes it without a search.
bool InThisLoad(const Object* objects, int count, const char* name) {
    for (int o = 0; o < count; ++o) {
        const Object& object = objects[o];
        if ((object.name != nullptr && std::strcmp(object.name, name) == 0) ||
            std::strcmp(object.path, name) == 0 ||
            (object.facts != nullptr && object.facts->soname != nullptr &&
             std::strcmp(object.facts->soname, name) == 0)) {
            return true;
        }
    }
    return false;
}

// Whether the process has an object of `name`, or of the name of any library on the way from
// the module to object `at`, loaded already: the loader would take that one.
bool LoadedOnTheWay(const Object* objects, int at, const char* name) {
    char* path = static_cast<char*>(std::malloc(PATH_MAX));
    if (path == nullptr) return true;  // not sure
    bool loaded = LoadedObjectName(name, path, PATH_MAX) != nullptr;
    for (int o = at; !loaded && o > 0; o = objects[o].parent) {
        loaded = LoadedObjectName(objects[o].name, path, PATH_MAX) != nullptr;
    }
    std::free(path);
    return loaded;
}

struct Finding {
    bool kept = false;
    DamagedLibrary library;
};

Finding gFinding;

void KeepFinding(const Object* objects, int at, const char* name, const SearchPlace& place) {
    DamagedLibrary& d = gFinding.library;
    PutField(d.module, "%s", objects[0].path);
    PutField(d.path, "%s", place.path);
    PutField(d.name, "%s", name);
    PutField(d.needer, "%s", at > 0 ? objects[at].path : "");
    PutField(d.detail, "%s", place.detail);
    gFinding.kept = true;
}

// The walk of the load's objects, breadth first as the loader maps them; false at the first
// damaged library.
bool WalkLibraries(const DynamicFacts& own, Object* objects, SearchPlace& scratch) {
    int count = 1;
    bool safe = true;
    for (int at = 0; at < count && safe; ++at) {
        if (objects[at].facts == nullptr || objects[at].depth >= kMaxDepth) continue;
        Folders rpaths;
        Folders runpaths;
        LibrarySearch search{};
        bool searchKnown = false;
        bool searchUsable = false;
        unsigned index = 0;
        const DynamicFacts& facts = *objects[at].facts;
        for (const char* name = NextNeeded(facts, nullptr, index); name != nullptr && safe;
             name = NextNeeded(facts, name, index)) {
            if (LoadedWithThisLibrary(own, name) || InThisLoad(objects, count, name)) continue;
            if (!searchKnown) {
                searchKnown = true;
                searchUsable = SearchOf(objects, at, rpaths, runpaths, search);
            }
            if (!searchUsable) break;
            search.name = name;
            const CandidateVerdict verdict = GuardSearchLibrary(search, scratch);
            if (verdict == CandidateVerdict::kDamaged) {
                if (!LoadedOnTheWay(objects, at, name)) {
                    KeepFinding(objects, at, name, scratch);
                    safe = false;
                }
            } else if (verdict == CandidateVerdict::kTaken && count < kMaxObjects) {
                Object& found = objects[count];
                found.facts = GuardFactsOfTaken(scratch.path);
                found.path = CopyText(scratch.path);
                found.name = name;
                found.parent = at;
                found.depth = objects[at].depth + 1;
                if (found.path != nullptr) ++count;
            }
        }
    }
    return safe;
}

}  // namespace

bool LibrariesSafe(const char* modulePath, SearchPlace& scratch) {
    // In secure mode the loader's rules differ (no LD_LIBRARY_PATH, trusted folders only).
    // Fixed for the process's life; asked once (a plain flag: a guarded static would make
    // the library need the C++ runtime).
    if (gSecure < 0) gSecure = getauxval(AT_SECURE) != 0 ? 1 : 0;
    if (gSecure != 0) return true;
    const DynamicFacts* own = OwnFacts();
    const DynamicFacts* facts = GuardFactsOfTaken(modulePath);
    if (own == nullptr || facts == nullptr) return true;
    // The usual module needs only what this library needs too: nothing to search for.
    bool searches = false;
    unsigned index = 0;
    for (const char* name = NextNeeded(*facts, nullptr, index); name != nullptr && !searches;
         name = NextNeeded(*facts, name, index)) {
        searches = !LoadedWithThisLibrary(*own, name);
    }
    if (!searches) return true;
    if (!StartTexts()) return true;
    Object objects[kMaxObjects];
    char* path = CopyText(modulePath);  // `modulePath` may lie in `scratch`
    if (path == nullptr) return true;
    objects[0] = Object{path, nullptr, facts, -1, 0};
    return WalkLibraries(*own, objects, scratch);
}

bool HasDamagedLibrary(const char* modulePath) {
    return gFinding.kept && std::strcmp(gFinding.library.module, modulePath) == 0;
}

const DamagedLibrary* TakeDamagedLibrary(const char* modulePath) {
    if (!HasDamagedLibrary(modulePath)) return nullptr;
    gFinding.kept = false;
    return &gFinding.library;
}

void ForgetDamagedLibrary() { gFinding.kept = false; }

void ForgetLibraryGuardMemory() {
    FreeDynamicFacts(gOwn.facts);
    gOwn = Own{};
    std::free(gTexts.block);
    gTexts = Texts{};
    gFinding.kept = false;
}

}  // namespace ztdev::platform
