// The walk over the process's loaded objects (dl_iterate_phdr). The loader holds its lock
// while the callback runs, so the callback only reads what the loader shows, and whoever
// called the walk opens the matching path afterwards.
//
// What the walk learns of each object (the last component of its path, its SONAME, its link
// map) is kept between walks, and answers by file name are remembered: the loader counts every
// object it adds and removes (dlpi_adds, dlpi_subs), and while the counts stay the same a walk
// stops at its first object and answers from memory. After a change the walk goes through
// every object once more, but only compares each with what it knew of it: an object is known
// by its load address, its link map and the loader's copy of its name, and only new ones
// are read (and, after both loads and unloads, those that may have taken a removed object's
// place). The library's calls are serialised by the application, which keeps this memory
// consistent too.
//
// Loader behaviour relied on beyond its documented interface, each checked by the tests of
// the loaded-object walk (tests/loaded_objects):
//  - the objects come in load order and a new object is added at the end of the list;
//  - the link maps reached from the program's own (dlinfo of dlopen(NULL)) through l_next are
//    the objects in the walk's order, each with the walk's dlpi_addr and dlpi_name;
//  - the handle that dlopen returns is the object's link map, and stays a handle for as long
//    as the object is loaded.
// Where the link maps do not line up with the walk (another namespace), nothing of the second
// and third is used.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // dl_iterate_phdr, dlinfo
#endif
#include "platform/posix/loaded_objects.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/auxv.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace ztdev::platform {
namespace {

enum class Match { kNone, kFound, kPathTooLong };

// What the walk learnt of one loaded object, in two parts. The key is what every walk after a
// change reads of every object: the object's identity, and the lengths of its names, which
// turn away almost every object without reading the names.
constexpr std::uint32_t kNoName = UINT32_MAX;  // a length that no search has

struct Key {
    ElfW(Addr) address;
    const char* name;     // the loader's own copy of the path it was loaded under
    const link_map* map;  // null when the walk could not tell
    std::uint32_t baseLength;    // kNoName for the executable and the vDSO: never matched
    std::uint32_t sonameLength;  // kNoName when it has none
};

// The rest, read for a match only.
struct Detail {
    const ElfW(Phdr)* segments;
    const char* base;    // the last component of the name
    const char* soname;  // in the object's string table
    std::uint64_t nameHash;  // of the whole path, once `opened`
    ElfW(Half) segmentCount;
    bool opened;  // dlopen returned `map` as the object's handle
};

struct Object {
    Key key;
    Detail detail;
};

struct Objects {
    Key* keys = nullptr;
    Detail* details = nullptr;
    std::size_t count = 0;
    std::size_t capacity = 0;
};

// One remembered answer. Longer names are not remembered: they are walked for.
struct Answer {
    std::size_t fileNameLength;
    char fileName[64];
    Match match;
    std::size_t entry;  // in gKnown, when found
};

struct Memory {
    bool valid = false;  // gKnown and the answers are those of the counts below
    unsigned long long adds = 0;
    unsigned long long subs = 0;
    std::size_t used = 0;
    std::size_t last = 0;  // the answer given last, asked for first
    Answer answers[8];     // the library asks for six names
};

Objects gKnown;     // the objects as of the last walk that saw a change
Objects gBuilding;  // the list a walk builds; it becomes gKnown at the walk's end
Memory gMemory;

bool Answers(const Answer& answer, const char* fileName, std::size_t length) {
    return answer.fileNameLength == length && std::memcmp(answer.fileName, fileName, length) == 0;
}

const Answer* Remembered(const char* fileName, std::size_t length) {
    if (gMemory.last < gMemory.used && Answers(gMemory.answers[gMemory.last], fileName, length)) {
        return &gMemory.answers[gMemory.last];
    }
    for (std::size_t i = 0; i < gMemory.used; ++i) {
        if (Answers(gMemory.answers[i], fileName, length)) {
            gMemory.last = i;
            return &gMemory.answers[i];
        }
    }
    return nullptr;
}

struct Search {
    const char* fileName = nullptr;
    std::size_t fileNameLength = 0;
    char* path = nullptr;
    std::size_t capacity = 0;
    ElfW(Addr) vdsoHeader = 0;
    Match match = Match::kNone;
    bool first = true;       // the callback has not run yet
    bool recalled = false;   // answered from memory, without a walk
    bool counted = false;    // the loader gave its counts
    bool building = false;   // the walk rebuilds gBuilding
    bool mixed = false;      // objects were both added and removed since gKnown
    bool unchanged = false;  // so far the objects are gKnown's first ones, in order
    unsigned long long adds = 0;
    unsigned long long subs = 0;
    std::size_t cursor = 0;             // next entry of gKnown to compare with
    const link_map* head = nullptr;     // the program's link map, the first of the list
    const link_map* nextMap = nullptr;  // the link map of the object the callback sees next
    const link_map* scout = nullptr;    // as many objects further as were added
    LoadedObject object;                // filled for a match only
};

// True when `address` lies within the file contents of one loaded segment; `room` receives how
// many bytes of that segment follow it.
bool InLoadedFile(const dl_phdr_info* info, ElfW(Addr) address, std::size_t* room) {
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD) continue;
        const ElfW(Addr) start = info->dlpi_addr + segment.p_vaddr;
        const ElfW(Addr) end = start + segment.p_filesz;
        if (address >= start && address < end) {
            *room = end - address;
            return true;
        }
    }
    return false;
}

// The address of the ELF header: the loaded segment that maps file offset 0.
ElfW(Addr) HeaderAddress(const dl_phdr_info* info) {
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type == PT_LOAD && segment.p_offset == 0) {
            return info->dlpi_addr + segment.p_vaddr;
        }
    }
    return 0;
}

// The object's SONAME, or null. The string table's address in the dynamic section is
// relocated by the loader for most objects but not for all (the vDSO, objects with a read-only
// dynamic section); each reading is accepted only when it points into the object's own loaded
// file contents, and the name must end within them.
const char* Soname(const dl_phdr_info* info, std::size_t* length) {
    const ElfW(Dyn)* dynamic = nullptr;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        if (info->dlpi_phdr[i].p_type == PT_DYNAMIC) {
            dynamic = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr +
                                                          info->dlpi_phdr[i].p_vaddr);
            break;
        }
    }
    if (dynamic == nullptr) return nullptr;
    bool hasSoname = false;
    ElfW(Xword) soname = 0;
    ElfW(Addr) table = 0;
    for (; dynamic->d_tag != DT_NULL && !(hasSoname && table != 0); ++dynamic) {
        if (dynamic->d_tag == DT_SONAME) {
            soname = dynamic->d_un.d_val;
            hasSoname = true;
        } else if (dynamic->d_tag == DT_STRTAB) {
            table = dynamic->d_un.d_ptr;
        }
    }
    if (!hasSoname || table == 0) return nullptr;
    for (const ElfW(Addr) base : {table, info->dlpi_addr + table}) {
        if (base + soname < base) continue;  // wrapped: not an address
        const ElfW(Addr) address = base + soname;
        std::size_t room = 0;
        if (!InLoadedFile(info, address, &room)) continue;
        const char* name = reinterpret_cast<const char*>(address);
        const std::size_t found = strnlen(name, room);
        if (found == room) continue;  // no terminator within the file
        *length = found;
        return name;
    }
    return nullptr;
}

std::uint64_t HashOf(const char* text) {
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (; *text != '\0'; ++text) hash = (hash ^ static_cast<unsigned char>(*text)) * 1099511628211ull;
    return hash;
}

// Reads what the walk keeps of an object it has not seen before.
Object Learn(const dl_phdr_info* info, const link_map* map, ElfW(Addr) vdsoHeader) {
    Object object{};
    Key& key = object.key;
    Detail& detail = object.detail;
    key.address = info->dlpi_addr;
    key.name = info->dlpi_name;
    key.map = map;
    key.baseLength = key.sonameLength = kNoName;
    detail.segments = info->dlpi_phdr;
    detail.segmentCount = info->dlpi_phnum;
    const char* name = info->dlpi_name;
    if (name == nullptr || name[0] == '\0' ||
        (vdsoHeader != 0 && HeaderAddress(info) == vdsoHeader)) {
        return object;
    }
    const char* slash = std::strrchr(name, '/');
    detail.base = slash != nullptr ? slash + 1 : name;
    const std::size_t baseLength = std::strlen(detail.base);
    if (baseLength < kNoName) key.baseLength = static_cast<std::uint32_t>(baseLength);
    std::size_t sonameLength = 0;
    detail.soname = Soname(info, &sonameLength);
    if (detail.soname != nullptr && sonameLength < kNoName) {
        key.sonameLength = static_cast<std::uint32_t>(sonameLength);
    }
    return object;
}

// An object that may have taken the place of a known one is read anew. The handle that the
// loader gave for the known one is kept only when the whole path is the same too: then it is
// the same file again, at the same address and under the same link map.
Object Relearn(const dl_phdr_info* info, const link_map* map, const Detail& known,
               const Search& search) {
    Object object = Learn(info, map, search.vdsoHeader);
    object.detail.opened = known.opened && object.detail.segments == known.segments &&
                           object.key.baseLength != kNoName &&
                           HashOf(object.key.name) == known.nameHash;
    if (object.detail.opened) object.detail.nameHash = known.nameHash;
    return object;
}

// The last component of its path or its SONAME is the name searched for, exactly.
bool Matches(const Key& key, const Detail& detail, const Search& search) {
    const std::size_t n = search.fileNameLength;
    return (key.baseLength == n && std::memcmp(detail.base, search.fileName, n) == 0) ||
           (key.sonameLength == n && std::memcmp(detail.soname, search.fileName, n) == 0);
}

// Takes the object as the search's answer: its path copied, what is known of it described.
void Take(const Key& key, const Detail& detail, std::size_t entry, Search& search) {
    const std::size_t length = std::strlen(key.name);
    if (length >= search.capacity) {
        search.match = Match::kPathTooLong;
        return;
    }
    std::memcpy(search.path, key.name, length + 1);
    search.match = Match::kFound;
    LoadedObject& found = search.object;
    found.map = const_cast<link_map*>(key.map);
    found.handle = detail.opened ? found.map : nullptr;
    found.base = key.address;
    found.segments = detail.segments;
    found.segmentCount = detail.segmentCount;
    found.entry = entry;
    found.sonameIsName = key.sonameLength == search.fileNameLength &&
                         std::memcmp(detail.soname, search.fileName, search.fileNameLength) == 0;
}

// The known entry is this object: the same address, name and link map.
bool SameObject(const Key& known, const dl_phdr_info* info, const link_map* map) {
    return known.address == info->dlpi_addr && known.name == info->dlpi_name &&
           known.map == map;
}

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The known entry that is this object, or kNone: the entries keep the order of the walk, so
// the search goes forward from the last one found, passing over objects that were removed.
std::size_t Survivor(const dl_phdr_info* info, const link_map* map, Search& search) {
    for (std::size_t i = search.cursor; i < gKnown.count; ++i) {
        if (SameObject(gKnown.keys[i], info, map)) {
            search.cursor = i + 1;
            return i;
        }
    }
    return kNone;
}

bool Grow(void*& items, std::size_t capacity, std::size_t size) {
    void* grown = std::realloc(items, capacity * size);
    if (grown == nullptr) return false;
    items = grown;
    return true;
}

bool Reserve(Objects& list, std::size_t count) {
    if (count <= list.capacity) return true;
    std::size_t capacity = list.capacity != 0 ? list.capacity : 64;
    while (capacity < count) capacity *= 2;
    void* keys = list.keys;
    void* details = list.details;
    const bool grown = Grow(keys, capacity, sizeof(Key)) && Grow(details, capacity, sizeof(Detail));
    list.keys = static_cast<Key*>(keys);
    list.details = static_cast<Detail*>(details);
    if (!grown) return false;
    list.capacity = capacity;
    return true;
}

bool Append(Objects& list, const Object& object) {
    if (!Reserve(list, list.count + 1)) return false;
    list.keys[list.count] = object.key;
    list.details[list.count] = object.detail;
    ++list.count;
    return true;
}

// The answer from the known objects alone, which are the process's objects while the counts
// have not changed.
void MatchKnown(Search& search) {
    for (std::size_t i = 0; i < gKnown.count; ++i) {
        if (Matches(gKnown.keys[i], gKnown.details[i], search)) {
            Take(gKnown.keys[i], gKnown.details[i], i, search);
            return;
        }
    }
}

void Recall(const Answer& answer, Search& search) {
    search.match = answer.match;
    if (answer.match == Match::kFound) {
        Take(gKnown.keys[answer.entry], gKnown.details[answer.entry], answer.entry, search);
    }
}

void Start(const dl_phdr_info* info, std::size_t size, Search& search) {
    // The counts are there in every glibc since 2.4; without them nothing is remembered.
    if (size < offsetof(dl_phdr_info, dlpi_subs) + sizeof(info->dlpi_subs)) return;
    search.counted = true;
    search.adds = info->dlpi_adds;
    search.subs = info->dlpi_subs;
    if (gMemory.valid && search.adds == gMemory.adds && search.subs == gMemory.subs) {
        search.recalled = true;
        if (const Answer* answer = Remembered(search.fileName, search.fileNameLength)) {
            Recall(*answer, search);
        } else {
            MatchKnown(search);
        }
        return;
    }
    // An object that was removed may have left its address and name to a new one: with both
    // kinds of change, the objects as far from the end as objects were added are read anew.
    search.mixed = gMemory.valid && search.adds != gMemory.adds && search.subs != gMemory.subs;
    search.building = true;
    search.unchanged = true;
    gBuilding.count = 0;
    if (!gMemory.valid) gKnown.count = 0;
    search.nextMap = search.head;
    search.scout = search.head;
    const unsigned long long added = search.adds - gMemory.adds;
    for (unsigned long long i = 0; i < added && search.scout != nullptr; ++i) {
        search.scout = search.scout->l_next;
    }
}

// Every case of the callback; VisitObject below takes the common one first.
__attribute__((noinline)) int VisitAnyObject(dl_phdr_info* info, std::size_t size, void* data) {
    Search& search = *static_cast<Search*>(data);
    if (search.first) {
        search.first = false;
        Start(info, size, search);
        if (search.recalled) return 1;
    }
    // The link map beside the object, while the two lists line up.
    const link_map* map = search.nextMap;
    bool nearEnd = true;
    if (map != nullptr && map->l_addr == info->dlpi_addr && map->l_name == info->dlpi_name) {
        search.nextMap = map->l_next;
        nearEnd = search.scout == nullptr;
        if (search.scout != nullptr) search.scout = search.scout->l_next;
    } else {
        map = search.nextMap = nullptr;
    }
    const bool mayBeKnown = search.building && !(search.mixed && nearEnd);
    // While the objects are those known, in their order, the known list stays as it is.
    if (search.unchanged) {
        if (search.building && search.cursor < gKnown.count &&
            SameObject(gKnown.keys[search.cursor], info, map)) {
            const std::size_t entry = search.cursor++;
            if (!mayBeKnown) {
                const Object object = Relearn(info, map, gKnown.details[entry], search);
                gKnown.keys[entry] = object.key;
                gKnown.details[entry] = object.detail;
            }
            if (search.match == Match::kNone &&
                Matches(gKnown.keys[entry], gKnown.details[entry], search)) {
                Take(gKnown.keys[entry], gKnown.details[entry], entry, search);
            }
            return 0;
        }
        // From here on a new list is built, starting with the objects so far.
        search.unchanged = false;
        if (!search.building || !Reserve(gBuilding, gKnown.count + 1)) {
            search.building = false;
        } else if (search.cursor != 0) {
            std::memcpy(gBuilding.keys, gKnown.keys, search.cursor * sizeof(Key));
            std::memcpy(gBuilding.details, gKnown.details, search.cursor * sizeof(Detail));
            gBuilding.count = search.cursor;
        }
    }
    const std::size_t known = search.building ? Survivor(info, map, search) : kNone;
    const Object object = known == kNone ? Learn(info, map, search.vdsoHeader)
                          : mayBeKnown   ? Object{gKnown.keys[known], gKnown.details[known]}
                                         : Relearn(info, map, gKnown.details[known], search);
    if (search.building && !Append(gBuilding, object)) search.building = false;
    if (search.match == Match::kNone && Matches(object.key, object.detail, search)) {
        Take(object.key, object.detail, gBuilding.count - 1, search);
        // Without the list to rebuild, the first match in load order ends the walk.
        if (!search.building) return 1;
    }
    return search.building ? 0 : (search.match != Match::kNone);
}

// The callback. After a change most objects are the next known one, in the known order, and
// do not match: such an object only moves the walk's three positions on (the known list, the
// link map, the scout), and nothing else is read. Any other goes to VisitAnyObject, before
// anything is changed.
int VisitObject(dl_phdr_info* info, std::size_t size, void* data) {
    Search& search = *static_cast<Search*>(data);
    const link_map* map = search.nextMap;
    const std::size_t cursor = search.cursor;
    if (search.unchanged && search.building && !search.first && map != nullptr &&
        cursor < gKnown.count && map->l_addr == info->dlpi_addr &&
        map->l_name == info->dlpi_name) {
        const Key& key = gKnown.keys[cursor];
        const bool nearEnd = search.scout == nullptr;
        const std::size_t n = search.fileNameLength;
        if (key.address == info->dlpi_addr && key.name == info->dlpi_name && key.map == map &&
            !(search.mixed && nearEnd) &&
            (search.match != Match::kNone || (key.baseLength != n && key.sonameLength != n))) {
            search.nextMap = map->l_next;
            if (!nearEnd) search.scout = search.scout->l_next;
            search.cursor = cursor + 1;
            return 0;
        }
    }
    return VisitAnyObject(info, size, data);
}

// After a walk that saw a change: its list becomes the known one, and its answer the first
// one remembered under the new counts.
void Remember(const Search& search) {
    if (!search.building) {
        gMemory.valid = false;
        return;
    }
    if (search.unchanged) {
        gKnown.count = search.cursor;  // the objects after the last one seen are gone
    } else {
        Objects previous = gKnown;
        gKnown = gBuilding;
        gBuilding = previous;
    }
    gMemory.valid = true;
    gMemory.adds = search.adds;
    gMemory.subs = search.subs;
    gMemory.used = 0;
}

void RememberAnswer(const Search& search) {
    if (!gMemory.valid || gMemory.used == sizeof(gMemory.answers) / sizeof(gMemory.answers[0])) {
        return;
    }
    Answer& answer = gMemory.answers[gMemory.used];
    if (search.fileNameLength >= sizeof(answer.fileName)) return;
    // A path too long for this caller's buffer may fit the next one's: walked for again.
    if (search.match == Match::kPathTooLong) return;
    answer.match = search.match;
    answer.entry = search.object.entry;
    std::memcpy(answer.fileName, search.fileName, search.fileNameLength + 1);
    answer.fileNameLength = search.fileNameLength;
    gMemory.last = gMemory.used++;
}

// The program's own link map, the first of the list; null when the loader does not tell.
// Looked up once. Plain statics with constant initialisers: a guarded local static would make
// the library depend on the C++ runtime for its lock.
const link_map* FirstLinkMap() {
    static bool known = false;
    static const link_map* first = nullptr;
    if (!known) {
        known = true;
        if (void* program = dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD)) {
            link_map* map = nullptr;
            if (dlinfo(program, RTLD_DI_LINKMAP, &map) == 0) first = map;
            dlclose(program);
        }
    }
    return first;
}

}  // namespace

const char* LoadedObjectName(const char* fileName, char* path, std::size_t capacity,
                             LoadedObject* object) {
    if (std::strchr(fileName, '/') != nullptr) return fileName;
    static bool vdsoKnown = false;
    static ElfW(Addr) vdsoHeader = 0;
    if (!vdsoKnown) {
        vdsoHeader = getauxval(AT_SYSINFO_EHDR);
        vdsoKnown = true;
    }
    Search search;
    search.fileName = fileName;
    search.fileNameLength = std::strlen(fileName);
    search.path = path;
    search.capacity = capacity;
    search.vdsoHeader = vdsoHeader;
    search.head = FirstLinkMap();
    dl_iterate_phdr(VisitObject, &search);
    if (!search.recalled && search.counted) Remember(search);
    if (search.counted &&
        (!search.recalled || Remembered(fileName, search.fileNameLength) == nullptr)) {
        RememberAnswer(search);
    }
    switch (search.match) {
        case Match::kFound:
            if (object != nullptr) *object = search.object;
            return path;
        case Match::kPathTooLong:
            return fileName;
        case Match::kNone:
            break;
    }
    return nullptr;
}

void NoteHandle(const LoadedObject& object, void* handle) {
    if (handle == nullptr || handle != object.map || !gMemory.valid ||
        object.entry >= gKnown.count || gKnown.keys[object.entry].map != handle) {
        return;
    }
    Detail& detail = gKnown.details[object.entry];
    if (!detail.opened) detail.nameHash = HashOf(gKnown.keys[object.entry].name);
    detail.opened = true;
}

void ForgetLoadedObjects() {
    for (Objects* list : {&gKnown, &gBuilding}) {
        std::free(list->keys);
        std::free(list->details);
        *list = Objects{};
    }
    gMemory.valid = false;
    gMemory.used = 0;
}

bool InLoadedSegments(const LoadedObject& object, const void* address) {
    const auto* segments = static_cast<const ElfW(Phdr)*>(object.segments);
    if (segments == nullptr) return false;
    const auto at = reinterpret_cast<ElfW(Addr)>(address);
    for (unsigned i = 0; i < object.segmentCount; ++i) {
        const ElfW(Phdr)& segment = segments[i];
        if (segment.p_type != PT_LOAD) continue;
        const ElfW(Addr) start = object.base + segment.p_vaddr;
        if (at >= start && at - start < segment.p_memsz) return true;
    }
    return false;
}

}  // namespace ztdev::platform
