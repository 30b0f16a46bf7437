// The explanation of a failed load on Linux: the loader's own search path for this object
// (dlinfo RTLD_DI_SERINFO: LD_LIBRARY_PATH, run paths with $ORIGIN expanded, the default
// folders), the loader cache in its place before the default folders, and the ELF header of
// whatever each place holds under the file name.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // dladdr1, dlinfo
#endif
#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/compiler.h"
#include "diagnostics/fixed_text.h"
#include "platform/platform.h"

namespace ztdev::platform {
namespace {

using diagnostics::FormatField;
using diagnostics::PutField;

#if defined(__x86_64__)
constexpr int kOwnMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr int kOwnMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr int kOwnMachine = EM_386;
#elif defined(__arm__)
constexpr int kOwnMachine = EM_ARM;
#else
constexpr int kOwnMachine = -1;  // not checked
#endif
constexpr int kOwnClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;


const char* MachineWords(int machine) {
    switch (machine) {
        case EM_X86_64: return "x86-64";
        case EM_386: return "x86";
        case EM_AARCH64: return "ARM64";
        case EM_ARM: return "ARM";
        case EM_RISCV: return "RISC-V";
        case EM_PPC64: return "PowerPC 64";
        default: return "unknown machine";
    }
}

void Architecture(int elfClass, int machine, char (&out)[64]) {
    std::snprintf(out, sizeof out, "%s %s", elfClass == ELFCLASS32 ? "32-bit" : "64-bit",
                  MachineWords(machine));
}

// What the file at place.path is, from its type and its ELF header. Never blocks: a FIFO or
// a device is judged by its type without being opened.
void Examine(SearchPlace& place, const char (&own)[64]) {
    struct stat info;
    if (stat(place.path, &info) != 0) {
        place.content = errno == ENOENT || errno == ENOTDIR ? PlaceContent::kNothing
                                                            : PlaceContent::kNotReadable;
        if (place.content == PlaceContent::kNotReadable) {
            PutField(place.detail, "%s", strerror(errno));
        }
        return;
    }
    if (S_ISDIR(info.st_mode)) {
        place.content = PlaceContent::kDirectory;
        return;
    }
    if (!S_ISREG(info.st_mode)) {
        place.content = PlaceContent::kNotAModule;
        PutField(place.detail, "not a module: not a regular file");
        return;
    }
    const int fd = open(place.path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        place.content = PlaceContent::kNotReadable;
        char reason[96];
        PutField(place.detail, "not readable: %s", strerror_r(errno, reason, sizeof reason));
        return;
    }
    unsigned char header[EI_NIDENT + 16] = {};
    const ssize_t got = read(fd, header, sizeof header);
    close(fd);
    if (got < 0) {
        place.content = PlaceContent::kNotReadable;
        PutField(place.detail, "not readable: %s", strerror(errno));
        return;
    }
    if (got < static_cast<ssize_t>(sizeof header) || std::memcmp(header, ELFMAG, SELFMAG) != 0) {
        place.content = PlaceContent::kNotAModule;
        PutField(place.detail, got < SELFMAG ? "not a module: the file is too short"
                                        : "not a module: no ELF signature");
        return;
    }
    const int elfClass = header[EI_CLASS];
    // e_machine: the 16-bit field after e_type, in the file's byte order.
    const int machine = header[EI_DATA] == ELFDATA2MSB ? (header[18] << 8) | header[19]
                                                       : header[18] | (header[19] << 8);
    if (elfClass != kOwnClass || (kOwnMachine >= 0 && machine != kOwnMachine)) {
        place.content = PlaceContent::kWrongArchitecture;
        char theirs[64];
        Architecture(elfClass, machine, theirs);
        PutField(place.detail, "%s module; this process is %s", theirs, own);
        return;
    }
    place.content = PlaceContent::kModule;
}

void AddPlace(LoadExplanation& out, const char* folder, const char* fileName,
              const char* origin) {
    if (out.placeCount == kMaxSearchPlaces) {
        ++out.placesLeftOut;
        return;
    }
    SearchPlace& place = out.places[out.placeCount++];
    place.origin = origin;
    place.content = PlaceContent::kNothing;
    place.detail[0] = '\0';
    // A relative folder (an empty or "." entry of LD_LIBRARY_PATH) is the current folder:
    // shown as an absolute path.
    char absolute[PATH_MAX];
    if (folder[0] != '/' && realpath(folder[0] != '\0' ? folder : ".", absolute) != nullptr) {
        folder = absolute;
    } else if (folder[0] != '/') {
        char current[PATH_MAX];
        if (getcwd(current, sizeof current) != nullptr) {
            PutField(absolute, "%s%s%s", current,
                folder[0] != '\0' && std::strcmp(folder, ".") != 0 ? "/" : "",
                folder[0] != '\0' && std::strcmp(folder, ".") != 0 ? folder : "");
            folder = absolute;
        }
    }
    const std::size_t length = std::strlen(folder);
    const bool slash = length > 0 && folder[length - 1] == '/';
    PutField(place.path, "%s%s%s", folder, slash ? "" : "/", fileName);
}

// The loader cache's entry for `fileName`, if it has one (the format of /etc/ld.so.cache that
// glibc writes: "glibc-ld.so.cache1.1", then entries of key and value string offsets).
bool CachedPath(const char* fileName, char* out, std::size_t size) {
    const int fd = open("/etc/ld.so.cache", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    bool found = false;
    if (fstat(fd, &info) == 0 && info.st_size > 48 && info.st_size < (64 << 20)) {
        const std::size_t length = static_cast<std::size_t>(info.st_size);
        char* data = static_cast<char*>(std::malloc(length + 1));
        if (data != nullptr && read(fd, data, length) == static_cast<ssize_t>(length)) {
            data[length] = '\0';
            static const char kMagic[] = "glibc-ld.so.cache1.1";
            // The new format stands alone or after the old one; entries are 24 bytes.
            const char* start = static_cast<const char*>(
                memmem(data, length, kMagic, sizeof kMagic - 1));
            if (start != nullptr && start + 48 <= data + length) {
                std::uint32_t count;
                std::memcpy(&count, start + 20, sizeof count);
                const char* entries = start + 48;
                for (std::uint32_t i = 0; i < count && entries + 24 * (i + 1) <= data + length;
                     ++i) {
                    std::uint32_t key, value;
                    std::memcpy(&key, entries + 24 * i + 4, sizeof key);
                    std::memcpy(&value, entries + 24 * i + 8, sizeof value);
                    if (key >= length - (start - data) || value >= length - (start - data)) {
                        continue;
                    }
                    if (std::strcmp(start + key, fileName) == 0) {
                        std::snprintf(out, size, "%s", start + value);
                        found = true;
                        break;
                    }
                }
            }
        }
        std::free(data);
    }
    close(fd);
    return found;
}

// Whether `folder` (as the loader lists it, perhaps with a trailing slash) is one of the
// entries of the colon-separated `list`.
bool InList(const char* folder, const char* list) {
    if (list == nullptr) return false;
    std::size_t length = std::strlen(folder);
    while (length > 1 && folder[length - 1] == '/') --length;
    for (const char* entry = list;; ++entry) {
        const char* end = std::strchr(entry, ':');
        std::size_t size = end != nullptr ? static_cast<std::size_t>(end - entry)
                                          : std::strlen(entry);
        while (size > 1 && entry[size - 1] == '/') --size;
        if (size == length && std::strncmp(entry, folder, size) == 0) return true;
        // An empty entry is the current folder, which the loader lists as "./" or ".".
        if (size == 0 && (std::strcmp(folder, ".") == 0 || std::strcmp(folder, "./") == 0)) {
            return true;
        }
        if (end == nullptr) return false;
        entry = end;
    }
}

bool IsDefaultFolder(const char* folder) {
    static const char* const kDefaults[] = {"/lib", "/usr/lib", "/lib64", "/usr/lib64"};
    std::size_t length = std::strlen(folder);
    while (length > 1 && folder[length - 1] == '/') --length;
    for (const char* prefix : kDefaults) {
        const std::size_t size = std::strlen(prefix);
        if (length < size || std::strncmp(folder, prefix, size) != 0) continue;
        // The folder itself or a multiarch folder right under it (/usr/lib/x86_64-linux-gnu).
        if (length == size) return true;
        const char* rest = folder + size + 1;
        if (folder[size] == '/' && std::memchr(rest, '/', length - size - 1) == nullptr) {
            return true;
        }
    }
    return false;
}

// Where a folder of the loader's search path comes from. glibc leaves the flags of the list
// empty, so the origin is read from the folder itself.
const char* OriginOf(const Dl_serpath& entry) {
    if (entry.dls_flags == LA_SER_LIBPATH) return "LD_LIBRARY_PATH";
    if (entry.dls_flags == LA_SER_RUNPATH) return "run path";
    if (entry.dls_flags == LA_SER_DEFAULT) return "default folder";
    if (InList(entry.dls_name, secure_getenv("LD_LIBRARY_PATH"))) return "LD_LIBRARY_PATH";
    if (IsDefaultFolder(entry.dls_name)) return "default folder";
    return "run path";
}

// The loader's search path for dlopen calls made from this object's code.
void AddSearchPath(const char* fileName, LoadExplanation& out) {
    Dl_info info;
    link_map* self = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&AddSearchPath), &info, reinterpret_cast<void**>(&self),
                RTLD_DL_LINKMAP) == 0 ||
        self == nullptr) {
        return;
    }
    // In glibc a link map is the handle dlopen gives; using it adds no reference.
    Dl_serinfo size;
    if (dlinfo(self, RTLD_DI_SERINFOSIZE, &size) != 0) return;
    auto* paths = static_cast<Dl_serinfo*>(std::malloc(size.dls_size));
    if (paths == nullptr) return;
    paths->dls_size = size.dls_size;
    paths->dls_cnt = size.dls_cnt;
    bool cacheAdded = false;
    if (dlinfo(self, RTLD_DI_SERINFOSIZE, paths) == 0 &&
        dlinfo(self, RTLD_DI_SERINFO, paths) == 0) {
        for (unsigned i = 0; i < paths->dls_cnt; ++i) {
            const Dl_serpath& entry = paths->dls_serpath[i];
            const char* origin = OriginOf(entry);
            if (std::strcmp(origin, "default folder") == 0 && !cacheAdded) {
                char cached[PATH_MAX];
                if (CachedPath(fileName, cached, sizeof cached)) {
                    char* slash = std::strrchr(cached, '/');
                    if (slash != nullptr) *slash = '\0';
                    AddPlace(out, cached, fileName, "loader cache");
                }
                cacheAdded = true;
            }
            AddPlace(out, entry.dls_name, fileName, origin);
        }
    }
    std::free(paths);
}

// Whether the ELF module at `path` (of this process's class) lists `library` among its
// DT_NEEDED entries. The file is mapped read-only and read within its bounds only.
bool NeedsDirectly(const char* path, const char* library) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    void* map = MAP_FAILED;
    if (fstat(fd, &info) == 0 && info.st_size >= static_cast<off_t>(sizeof(ElfW(Ehdr)))) {
        map = mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    }
    close(fd);
    if (map == MAP_FAILED) return false;
    const std::size_t size = static_cast<std::size_t>(info.st_size);
    const auto* data = static_cast<const unsigned char*>(map);
    auto within = [&](std::size_t offset, std::size_t length) {
        return offset <= size && length <= size - offset;
    };
    ElfW(Ehdr) header;
    std::memcpy(&header, data, sizeof header);
    const ElfW(Phdr)* dynamic = nullptr;
    std::size_t strtab = 0;
    bool needs = false;
    const std::size_t headers = header.e_phoff;
    if (within(headers, std::size_t{header.e_phnum} * sizeof(ElfW(Phdr)))) {
        const auto* phdr = reinterpret_cast<const ElfW(Phdr)*>(data + headers);
        for (unsigned i = 0; i < header.e_phnum; ++i) {
            if (phdr[i].p_type == PT_DYNAMIC) dynamic = &phdr[i];
        }
        // The string table's address, as a file offset through the segment that holds it.
        auto offsetOf = [&](ElfW(Addr) address, std::size_t& offset) {
            for (unsigned i = 0; i < header.e_phnum; ++i) {
                if (phdr[i].p_type == PT_LOAD && address >= phdr[i].p_vaddr &&
                    address - phdr[i].p_vaddr < phdr[i].p_filesz) {
                    offset = phdr[i].p_offset + (address - phdr[i].p_vaddr);
                    return true;
                }
            }
            return false;
        };
        if (dynamic != nullptr && within(dynamic->p_offset, dynamic->p_filesz)) {
            const auto* entries = reinterpret_cast<const ElfW(Dyn)*>(data + dynamic->p_offset);
            const std::size_t count = dynamic->p_filesz / sizeof(ElfW(Dyn));
            bool found = false;
            for (std::size_t i = 0; i < count && entries[i].d_tag != DT_NULL; ++i) {
                if (entries[i].d_tag == DT_STRTAB) found = offsetOf(entries[i].d_un.d_ptr, strtab);
            }
            for (std::size_t i = 0; found && i < count && entries[i].d_tag != DT_NULL; ++i) {
                if (entries[i].d_tag != DT_NEEDED) continue;
                const std::size_t name = strtab + entries[i].d_un.d_val;
                const std::size_t length = std::strlen(library);
                needs = needs || (within(name, length + 1) &&
                                  std::memcmp(data + name, library, length + 1) == 0);
            }
        }
    }
    munmap(map, size);
    return needs;
}

// "lib.so: cannot open shared object file" names a dependency when lib.so is not the module
// itself; "X: undefined symbol: NAME" names a missing function and the file that needs it.
void ReadPlatformText(const char* fileName, LoadExplanation& out) {
    const char* text = out.platformText;
    if (const char* symbol = std::strstr(text, ": undefined symbol: ")) {
        out.kind = LoadFailureKind::kMissingFunction;
        PutField(out.needs, "%.*s", static_cast<int>(symbol - text), text);
        PutField(out.missing, "%s", symbol + 20);
        char* end = std::strpbrk(out.missing, " ,(");
        if (end != nullptr) *end = '\0';
        PutField(out.cause, "%s needs the function %s, which none of its libraries has", out.needs,
            out.missing);
        return;
    }
    if (const char* open = std::strstr(text, ": cannot open shared object file")) {
        PutField(out.missing, "%.*s", static_cast<int>(open - text), text);
        const char* base = std::strrchr(out.missing, '/');
        if (std::strcmp(base != nullptr ? base + 1 : out.missing, fileName) != 0) {
            out.kind = LoadFailureKind::kMissingDependency;
            if (NeedsDirectly(out.file, out.missing)) {
                PutField(out.needs, "%s", out.file);
                PutField(out.cause, "it needs the library %s, which is not found", out.missing);
            } else {
                PutField(out.cause, "one of its libraries needs the library %s, which is not found",
                    out.missing);
            }
            return;
        }
        out.missing[0] = '\0';
    }
    out.kind = LoadFailureKind::kOther;
    PutField(out.cause, "the loader refused it");
}

}  // namespace

void ExplainLoadFailure(const char* fileName, LoadExplanation& out) {
    const int savedErrno = errno;
    const char* reason = dlerror();  // per thread, cleared by the next loader call
    ClearExplanation(out);
    PutField(out.platformText, "%s",
                  reason != nullptr ? reason : "the loader gave no reason");
    Architecture(kOwnClass, kOwnMachine, out.architecture);

    if (std::strchr(fileName, '/') != nullptr) {
        AddPlace(out, "", "", "the path given");
        PutField(out.places[0].path, "%s", fileName);
    } else {
        AddSearchPath(fileName, out);
    }
    for (std::size_t i = 0; i < out.placeCount; ++i) Examine(out.places[i], out.architecture);

    // A module of this architecture in some place: the loader took it, and its reason says why
    // it still failed. Otherwise the first place that holds anything is what the loader met.
    const SearchPlace* found = nullptr;
    for (std::size_t i = 0; i < out.placeCount && found == nullptr; ++i) {
        if (out.places[i].content == PlaceContent::kModule) found = &out.places[i];
    }
    if (found != nullptr) {
        PutField(out.file, "%s", found->path);
        ReadPlatformText(fileName, out);
        errno = savedErrno;
        return;
    }
    for (std::size_t i = 0; i < out.placeCount && found == nullptr; ++i) {
        if (out.places[i].content != PlaceContent::kNothing) found = &out.places[i];
    }
    if (found == nullptr) {
        out.kind = LoadFailureKind::kNotFound;
        PutField(out.cause, "no file of that name in any place searched");
        errno = savedErrno;
        return;
    }
    PutField(out.file, "%s", found->path);
    switch (found->content) {
        case PlaceContent::kDirectory:
            out.kind = LoadFailureKind::kNotAModule;
            PutField(out.cause, "a directory, not a module");
            break;
        case PlaceContent::kNotReadable:
            out.kind = LoadFailureKind::kNotReadable;
            PutField(out.cause, "%s", found->detail);
            break;
        case PlaceContent::kWrongArchitecture:
            out.kind = LoadFailureKind::kWrongArchitecture;
            PutField(out.cause, "%s", found->detail);
            break;
        default:
            out.kind = LoadFailureKind::kNotAModule;
            PutField(out.cause, "%s", found->detail);
            break;
    }
    errno = savedErrno;
}

}  // namespace ztdev::platform
