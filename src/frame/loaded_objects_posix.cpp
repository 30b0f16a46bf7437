// The walk over the process's loaded objects (dl_iterate_phdr). The loader holds its lock
// while the callback runs, so the callback only compares names and copies the matching path;
// whoever called the walk opens that path afterwards.
//
// The answers are remembered while the process loads and unloads nothing: the loader counts
// every object it adds and removes (dlpi_adds, dlpi_subs), and a walk that meets the counts of
// the remembered answers stops at its first object. The library's calls are serialised by the
// application, which keeps this memory consistent too.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // dl_iterate_phdr
#endif
#include "frame/loaded_objects_posix.h"

#include <elf.h>
#include <link.h>
#include <sys/auxv.h>

#include <cstddef>
#include <cstring>
#include <initializer_list>

namespace ztdev::platform {
namespace {

enum class Match { kNone, kFound, kPathTooLong };

// One remembered answer. Longer names and paths are not remembered: they are walked for.
struct Answer {
    char fileName[64];
    Match match;
    char path[512];
};

struct Memory {
    unsigned long long adds = 0;  // the loader's counts when the answers were found
    unsigned long long subs = 0;
    std::size_t used = 0;
    Answer answers[8];  // the library asks for six names
};

Memory gMemory;

const Answer* Remembered(const char* fileName) {
    for (std::size_t i = 0; i < gMemory.used; ++i) {
        if (std::strcmp(gMemory.answers[i].fileName, fileName) == 0) return &gMemory.answers[i];
    }
    return nullptr;
}

struct Search {
    const char* fileName;
    std::size_t fileNameLength;
    char* path;
    std::size_t capacity;
    ElfW(Addr) vdsoHeader;
    Match match;
    bool first;                // the callback has not run yet
    const Answer* remembered;  // the answer of an earlier walk, still valid
    unsigned long long adds;
    unsigned long long subs;
};

// True when [address, address + bytes) lies within the file contents of one loaded segment.
bool InLoadedFile(const dl_phdr_info* info, ElfW(Addr) address, std::size_t bytes) {
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD) continue;
        const ElfW(Addr) start = info->dlpi_addr + segment.p_vaddr;
        const ElfW(Addr) end = start + segment.p_filesz;
        if (address >= start && address < end && end - address >= bytes) return true;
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

// True when the object's SONAME is exactly the name searched for. The string table's address
// in the dynamic section is relocated by the loader for most objects but not for all (the
// vDSO, objects with a read-only dynamic section); each reading is accepted only when it
// points into the object's own loaded file contents, and the name is read within them.
bool SonameMatches(const dl_phdr_info* info, const Search& search) {
    const ElfW(Dyn)* dynamic = nullptr;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        if (info->dlpi_phdr[i].p_type == PT_DYNAMIC) {
            dynamic = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr +
                                                          info->dlpi_phdr[i].p_vaddr);
            break;
        }
    }
    if (dynamic == nullptr) return false;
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
    if (!hasSoname || table == 0) return false;
    const std::size_t wanted = search.fileNameLength + 1;  // the name and its terminator
    for (const ElfW(Addr) base : {table, info->dlpi_addr + table}) {
        if (base + soname < base) continue;  // wrapped: not an address
        const ElfW(Addr) address = base + soname;
        if (!InLoadedFile(info, address, wanted)) continue;
        const char* name = reinterpret_cast<const char*>(address);
        // The first byte alone turns most objects away without a call.
        return name[0] == search.fileName[0] && std::memcmp(name, search.fileName, wanted) == 0;
    }
    return false;
}

int VisitObject(dl_phdr_info* info, std::size_t size, void* data) {
    Search& search = *static_cast<Search*>(data);
    if (search.first) {
        search.first = false;
        // The counts are there in every glibc since 2.4; without them nothing is remembered.
        if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof(info->dlpi_subs)) {
            search.adds = info->dlpi_adds;
            search.subs = info->dlpi_subs;
            if (search.adds == gMemory.adds && search.subs == gMemory.subs) {
                search.remembered = Remembered(search.fileName);
                if (search.remembered != nullptr) return 1;
            }
        } else {
            search.adds = search.subs = 0;  // never the counts of a remembered answer
        }
    }
    const char* name = info->dlpi_name;
    if (name == nullptr || name[0] == '\0') return 0;  // the executable
    const char* slash = std::strrchr(name, '/');
    const char* base = slash != nullptr ? slash + 1 : name;
    const bool baseMatches =
        base[0] == search.fileName[0] && std::strcmp(base, search.fileName) == 0;
    if (!baseMatches && !SonameMatches(info, search)) return 0;
    if (search.vdsoHeader != 0 && HeaderAddress(info) == search.vdsoHeader) return 0;
    const std::size_t length = std::strlen(name);
    if (length >= search.capacity) {
        search.match = Match::kPathTooLong;
    } else {
        std::memcpy(search.path, name, length + 1);
        search.match = Match::kFound;
    }
    return 1;  // the first match in load order ends the walk
}

// Keeps the answer of a completed walk, forgetting every answer found under other counts.
void Remember(const Search& search) {
    if (search.adds == 0 && search.subs == 0) return;
    if (search.adds != gMemory.adds || search.subs != gMemory.subs) {
        gMemory.adds = search.adds;
        gMemory.subs = search.subs;
        gMemory.used = 0;
    }
    if (gMemory.used == sizeof(gMemory.answers) / sizeof(gMemory.answers[0])) return;
    Answer& answer = gMemory.answers[gMemory.used];
    if (search.fileNameLength >= sizeof(answer.fileName)) return;
    answer.match = search.match;
    if (search.match == Match::kFound) {
        const std::size_t length = std::strlen(search.path);
        if (length >= sizeof(answer.path)) return;
        std::memcpy(answer.path, search.path, length + 1);
    }
    std::memcpy(answer.fileName, search.fileName, search.fileNameLength + 1);
    ++gMemory.used;
}

// The answer remembered, as a walk would have left it.
Match Recall(const Answer& answer, char* path, std::size_t capacity) {
    if (answer.match != Match::kFound) return answer.match;
    const std::size_t length = std::strlen(answer.path);
    if (length >= capacity) return Match::kPathTooLong;
    std::memcpy(path, answer.path, length + 1);
    return Match::kFound;
}

}  // namespace

const char* LoadedObjectName(const char* fileName, char* path, std::size_t capacity) {
    if (std::strchr(fileName, '/') != nullptr) return fileName;
    // Looked up once. Plain statics with constant initialisers: a guarded local static would
    // make the library depend on the C++ runtime for its lock.
    static bool vdsoKnown = false;
    static ElfW(Addr) vdsoHeader = 0;
    if (!vdsoKnown) {
        vdsoHeader = getauxval(AT_SYSINFO_EHDR);
        vdsoKnown = true;
    }
    Search search{fileName, std::strlen(fileName), path,    capacity, vdsoHeader,
                  Match::kNone, true,                 nullptr, 0,        0};
    dl_iterate_phdr(VisitObject, &search);
    Match match = search.match;
    if (search.remembered != nullptr) {
        match = Recall(*search.remembered, path, capacity);
    } else {
        Remember(search);
    }
    switch (match) {
        case Match::kFound:
            return path;
        case Match::kPathTooLong:
            return fileName;
        case Match::kNone:
            break;
    }
    return nullptr;
}

}  // namespace ztdev::platform
