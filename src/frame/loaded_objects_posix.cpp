// The walk over the process's loaded objects (dl_iterate_phdr). The loader holds its lock
// while the callback runs, so the callback only compares names and copies the matching path;
// whoever called the walk opens that path afterwards.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // dl_iterate_phdr
#endif
#include "frame/loaded_objects_posix.h"

#include <elf.h>
#include <link.h>
#include <sys/auxv.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace ztdev::platform {
namespace {

struct Search {
    const char* fileName;
    std::size_t fileNameLength;
    char* path;
    std::size_t capacity;
    ElfW(Addr) vdsoHeader;
    LoadedObjectMatch match;
};

// The loaded segment that holds [address, address + bytes), if any: the end of readable memory
// that a string starting at `address` may use.
const char* SegmentEnd(const dl_phdr_info* info, ElfW(Addr) address, std::size_t bytes) {
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD) continue;
        const ElfW(Addr) start = info->dlpi_addr + segment.p_vaddr;
        const ElfW(Addr) end = start + segment.p_filesz;
        if (address >= start && address < end && end - address >= bytes) {
            return reinterpret_cast<const char*>(end);
        }
    }
    return nullptr;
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
    for (; dynamic->d_tag != DT_NULL; ++dynamic) {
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
        if (SegmentEnd(info, address, wanted) == nullptr) continue;
        return std::memcmp(reinterpret_cast<const char*>(address), search.fileName, wanted) == 0;
    }
    return false;
}

int VisitObject(dl_phdr_info* info, std::size_t, void* data) {
    Search& search = *static_cast<Search*>(data);
    const char* name = info->dlpi_name;
    if (name == nullptr || name[0] == '\0') return 0;  // the executable
    if (search.vdsoHeader != 0 && HeaderAddress(info) == search.vdsoHeader) return 0;
    const char* slash = std::strrchr(name, '/');
    const char* base = slash != nullptr ? slash + 1 : name;
    if (std::strcmp(base, search.fileName) != 0 && !SonameMatches(info, search)) return 0;
    const std::size_t length = std::strlen(name);
    if (length >= search.capacity) {
        search.match = LoadedObjectMatch::kPathTooLong;
    } else {
        std::memcpy(search.path, name, length + 1);
        search.match = LoadedObjectMatch::kFound;
    }
    return 1;  // the first match in load order ends the walk
}

}  // namespace

LoadedObjectMatch FindLoadedObjectPath(const char* fileName, char* path, std::size_t capacity) {
    static const ElfW(Addr) vdsoHeader = getauxval(AT_SYSINFO_EHDR);
    Search search{fileName, std::strlen(fileName), path, capacity, vdsoHeader,
                  LoadedObjectMatch::kNone};
    dl_iterate_phdr(VisitObject, &search);
    return search.match;
}

}  // namespace ztdev::platform
