// The dynamic section of an ELF module read from its file: the program headers locate it, and
// DT_STRTAB's address is turned into a file offset through the loadable segment that holds
// it. Every header is copied out of the file before it is read.
#include "platform/posix/elf_dynamic.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/posix/module_search.h"

namespace ztdev::platform {
namespace {

constexpr std::size_t kLargest = 16u << 20;

// Copies the strings at the given offsets (names first) into one block; `offsets` past
// `stringsSize` are left out.
bool CollectStrings(const char* strings, std::uint64_t stringsSize, const std::uint64_t* needed,
                    unsigned neededCount, std::uint64_t rpath, std::uint64_t runpath,
                    std::uint64_t soname, DynamicFacts& out) {
    auto fits = [&](std::uint64_t at) { return at < stringsSize; };
    std::size_t bytes = 1;
    for (unsigned i = 0; i < neededCount; ++i) {
        if (fits(needed[i])) bytes += std::strlen(strings + needed[i]) + 1;
    }
    for (const std::uint64_t at : {rpath, runpath, soname}) {
        if (fits(at)) bytes += std::strlen(strings + at) + 1;
    }
    out.text = static_cast<char*>(std::malloc(bytes));
    if (out.text == nullptr) return false;
    char* next = out.text;
    auto put = [&](std::uint64_t at) {
        char* start = next;
        const std::size_t length = std::strlen(strings + at) + 1;
        std::memcpy(next, strings + at, length);
        next += length;
        return start;
    };
    for (unsigned i = 0; i < neededCount; ++i) {
        if (!fits(needed[i])) continue;
        put(needed[i]);
        ++out.neededCount;
    }
    if (fits(rpath)) out.rpath = put(rpath);
    if (fits(runpath)) out.runpath = put(runpath);
    if (fits(soname)) out.soname = put(soname);
    *next = '\0';
    return true;
}

}  // namespace

bool ReadDynamicFacts(int fd, DynamicFacts& out) {
    out = DynamicFacts{};
    struct stat info;
    ElfW(Ehdr) header;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        !ReadFileAt(fd, &header, sizeof header, 0) ||
        header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum == 0) {
        return false;
    }
    const std::size_t count = header.e_phnum;
    auto* segments = static_cast<ElfW(Phdr)*>(std::malloc(count * sizeof(ElfW(Phdr))));
    ElfW(Dyn)* dynamic = nullptr;
    char* strings = nullptr;
    std::uint64_t* needed = nullptr;
    bool read = false;
    if (segments != nullptr &&
        ReadFileAt(fd, segments, count * sizeof(ElfW(Phdr)),
                   static_cast<long long>(header.e_phoff))) {
        // The file offset of a virtual address, through the loadable segment that holds it.
        auto offsetOf = [&](ElfW(Addr) address, std::uint64_t& offset) {
            for (std::size_t i = 0; i < count; ++i) {
                const ElfW(Phdr)& one = segments[i];
                if (one.p_type == PT_LOAD && address >= one.p_vaddr &&
                    address - one.p_vaddr < one.p_filesz) {
                    offset = one.p_offset + (address - one.p_vaddr);
                    return true;
                }
            }
            return false;
        };
        ElfW(Phdr) table{};
        for (std::size_t i = 0; i < count; ++i) {
            if (segments[i].p_type == PT_DYNAMIC) table = segments[i];
        }
        const std::size_t entries = table.p_filesz / sizeof(ElfW(Dyn));
        if (entries > 0 && table.p_filesz < kLargest) {
            dynamic = static_cast<ElfW(Dyn)*>(std::malloc(entries * sizeof(ElfW(Dyn))));
            needed = static_cast<std::uint64_t*>(std::malloc(entries * sizeof(std::uint64_t)));
        }
        if (dynamic != nullptr && needed != nullptr &&
            ReadFileAt(fd, dynamic, entries * sizeof(ElfW(Dyn)),
                       static_cast<long long>(table.p_offset))) {
            constexpr std::uint64_t kNone = ~std::uint64_t{0};
            std::uint64_t stringsAt = 0, stringsSize = 0;
            std::uint64_t rpath = kNone, runpath = kNone, soname = kNone;
            unsigned neededCount = 0;
            bool located = false;
            for (std::size_t i = 0; i < entries && dynamic[i].d_tag != DT_NULL; ++i) {
                const ElfW(Dyn)& entry = dynamic[i];
                switch (entry.d_tag) {
                    case DT_STRTAB: located = offsetOf(entry.d_un.d_ptr, stringsAt); break;
                    case DT_STRSZ: stringsSize = entry.d_un.d_val; break;
                    case DT_NEEDED: needed[neededCount++] = entry.d_un.d_val; break;
                    case DT_RPATH: rpath = entry.d_un.d_val; break;
                    case DT_RUNPATH: runpath = entry.d_un.d_val; break;
                    case DT_SONAME: soname = entry.d_un.d_val; break;
                    case DT_FLAGS_1: out.flags1 = entry.d_un.d_val; break;
                    default: break;
                }
            }
            if (located && stringsSize > 0 && stringsSize < kLargest) {
                strings = static_cast<char*>(std::malloc(stringsSize + 1));
            }
            if (strings != nullptr &&
                ReadFileAt(fd, strings, stringsSize, static_cast<long long>(stringsAt))) {
                strings[stringsSize] = '\0';
                read = CollectStrings(strings, stringsSize, needed, neededCount, rpath, runpath,
                                      soname, out);
            } else if (neededCount == 0 && rpath == kNone && runpath == kNone && soname == kNone) {
                // No strings needed: a module that needs nothing.
                out.text = static_cast<char*>(std::calloc(1, 1));
                read = out.text != nullptr;
            }
        }
    }
    std::free(strings);
    std::free(needed);
    std::free(dynamic);
    std::free(segments);
    if (!read) FreeDynamicFacts(out);
    return read;
}

bool ReadDynamicFactsAt(const char* path, DynamicFacts& out) {
    out = DynamicFacts{};
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    const bool read = ReadDynamicFacts(fd, out);
    close(fd);
    return read;
}

void FreeDynamicFacts(DynamicFacts& facts) {
    std::free(facts.text);
    facts = DynamicFacts{};
}

}  // namespace ztdev::platform
