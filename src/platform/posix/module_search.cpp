// The loader's search retraced: glibc takes the places of a search list in order; a file that
// does not exist or cannot be opened for reading, or an ELF file of another class or machine,
// sends it on to the next place; another failure to open ends that list (the next list is
// still searched) when the place's folder exists; any other file that opens but is no usable
// module ends the whole search with that file's error; the first usable module is loaded.
// The lists: the library's run paths and LD_LIBRARY_PATH as dlinfo gives them, the loader
// cache, the default folders.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // dladdr1, dlinfo, secure_getenv
#endif
#include "platform/posix/module_search.h"

#include <dlfcn.h>
#include <elf.h>
#include <endian.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "diagnostics/fixed_text.h"
#include "platform/posix/elf_dynamic.h"
#include "platform/posix/library_guard.h"

namespace ztdev::platform {
namespace {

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
#if __BYTE_ORDER == __BIG_ENDIAN
constexpr int kOwnByteOrder = ELFDATA2MSB;
#else
constexpr int kOwnByteOrder = ELFDATA2LSB;
#endif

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

const char kNoSuchFolder[] = "no such folder";

const char* TypeWords(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// Whether the folder part of `path` is an existing folder: glibc ends a list at a file that
// fails to open for a reason other than ENOENT and EACCES only then.
bool FolderExists(char* path) {
    char* slash = std::strrchr(path, '/');
    if (slash == nullptr) return true;  // the current folder
    const char kept = slash[1];
    slash[1] = '\0';
    struct stat info;
    const bool exists = stat(path, &info) == 0 && S_ISDIR(info.st_mode);
    slash[1] = kept;
    return exists;
}

// The verdict on a file that cannot be opened (or examined) with `error`.
CandidateVerdict Unopenable(SearchPlace& place, int error, bool words) {
    char reason[128];
    if (error == ENOENT || error == ENOTDIR) {
        // The loader knows such a folder is absent and does not even try the file there.
        place.content = PlaceContent::kNothing;
        if (words && !FolderExists(place.path)) PutField(place.detail, "%s", kNoSuchFolder);
        return CandidateVerdict::kGoOn;
    }
    place.content = PlaceContent::kNotReadable;
    PutField(place.detail, "not readable: %s", strerror_r(error, reason, sizeof reason));
    if (error == EACCES) return CandidateVerdict::kGoOn;
    return FolderExists(place.path) ? CandidateVerdict::kEndList : CandidateVerdict::kGoOn;
}

CandidateVerdict DanglingLink(SearchPlace& place, const struct stat& link) {
    place.content = PlaceContent::kDanglingLink;
    const std::size_t size = link.st_size > 0 ? static_cast<std::size_t>(link.st_size) + 1 : 4096;
    char* target = static_cast<char*>(std::malloc(size));
    const ssize_t got = target != nullptr ? readlink(place.path, target, size - 1) : -1;
    if (got >= 0) {
        target[got] = '\0';
        PutField(place.detail, "a symbolic link to %s, which does not exist", target);
    } else {
        PutField(place.detail, "a symbolic link to a file that does not exist");
    }
    std::free(target);
    return CandidateVerdict::kGoOn;
}

CandidateVerdict Refused(SearchPlace& place, const char* words) {
    place.content = PlaceContent::kNotAModule;
    PutField(place.detail, "not a module: %s", words);
    return CandidateVerdict::kRefused;
}

CandidateVerdict OtherArchitecture(SearchPlace& place, int elfClass, int machine) {
    place.content = PlaceContent::kWrongArchitecture;
    PutField(place.detail, "%s %s module; this process is %s",
             elfClass == ELFCLASS32 ? "32-bit" : "64-bit", MachineWords(machine),
             OwnArchitecture());
    return CandidateVerdict::kGoOn;
}

// The checks of glibc's open_verify on the ELF header of an open regular file, then ours:
// every loadable segment lies within the file (the loader maps it whole, and touching the
// part that the file lacks kills the process with SIGBUS).
CandidateVerdict ExamineOpenFile(SearchPlace& place, int fd, const struct stat& info) {
    unsigned char ident[sizeof(ElfW(Ehdr))] = {};
    std::size_t got = 0;
    while (got < sizeof ident) {
        const ssize_t part = read(fd, ident + got, sizeof ident - got);
        if (part < 0 && errno == EINTR) continue;
        if (part < 0) {
            char reason[128];
            place.content = PlaceContent::kNotReadable;
            PutField(place.detail, "not readable: %s", strerror_r(errno, reason, sizeof reason));
            return CandidateVerdict::kRefused;
        }
        if (part == 0) break;
        got += static_cast<std::size_t>(part);
    }
    // A short file: glibc's "file too short"; said in words that tell a text file from the
    // start of a module.
    if (got < sizeof ident && std::memcmp(ident, ELFMAG, got < SELFMAG ? got : SELFMAG) != 0) {
        return Refused(place, "no ELF signature");
    }
    if (got < sizeof ident) {
        char words[128];
        if (got == 0) {
            std::snprintf(words, sizeof words, "the file is empty");
        } else {
            std::snprintf(words, sizeof words,
                          "the file has %zu bytes, too few for a module's header", got);
        }
        return Refused(place, words);
    }
    if (std::memcmp(ident, ELFMAG, SELFMAG) != 0) return Refused(place, "no ELF signature");
    if (ident[EI_CLASS] != kOwnClass) {
        const int machine = ident[EI_DATA] == ELFDATA2MSB ? (ident[18] << 8) | ident[19]
                                                          : ident[18] | (ident[19] << 8);
        return OtherArchitecture(place, ident[EI_CLASS], machine);
    }
    if (ident[EI_DATA] != kOwnByteOrder) return Refused(place, "the byte order of another machine");
    if (ident[EI_VERSION] != EV_CURRENT) return Refused(place, "an unknown ELF version");
    const int osabi = ident[EI_OSABI];
    if (osabi != ELFOSABI_SYSV && osabi != ELFOSABI_GNU) return Refused(place, "another OS ABI");
    if (ident[EI_ABIVERSION] != 0 && osabi != ELFOSABI_GNU) {
        return Refused(place, "an unknown ABI version");
    }
    for (int i = EI_PAD; i < EI_NIDENT; ++i) {
        if (ident[i] != 0) return Refused(place, "nonzero padding in its identification");
    }
    ElfW(Ehdr) header;
    std::memcpy(&header, ident, sizeof header);
    if (header.e_version != EV_CURRENT) return Refused(place, "an unknown ELF version");
    if (kOwnMachine >= 0 && header.e_machine != kOwnMachine) {
        return OtherArchitecture(place, kOwnClass, header.e_machine);
    }
    if (header.e_type != ET_DYN && header.e_type != ET_EXEC) {
        return Refused(place, "an ELF file that is not a shared object");
    }
    if (header.e_phentsize != sizeof(ElfW(Phdr))) {
        return Refused(place, "program headers of the wrong size");
    }
    // The program headers, read a few at a time into the stack.
    constexpr unsigned kChunk = 32;
    ElfW(Phdr) segments[kChunk];
    std::uint64_t need = 0;
    bool overflow = false;
    for (unsigned first = 0; first < header.e_phnum; first += kChunk) {
        const unsigned count = header.e_phnum - first < kChunk ? header.e_phnum - first : kChunk;
        if (!ReadFileAt(fd, segments, count * sizeof(ElfW(Phdr)),
                        static_cast<long long>(header.e_phoff) + first * sizeof(ElfW(Phdr)))) {
            return Refused(place, "its program headers lie past the end of the file");
        }
        for (unsigned i = 0; i < count; ++i) {
            const ElfW(Phdr)& segment = segments[i];
            if (segment.p_type != PT_LOAD) continue;
            const std::uint64_t end = std::uint64_t{segment.p_offset} + segment.p_filesz;
            overflow = overflow || end < segment.p_offset;
            if (end > need) need = end;
        }
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (overflow || need > size) {
        place.content = PlaceContent::kNotAModule;
        PutField(place.detail, "truncated: the file has %llu bytes, its segments need %llu; copy "
                 "it again", static_cast<unsigned long long>(size),
                 static_cast<unsigned long long>(need));
        return CandidateVerdict::kDamaged;
    }
    place.content = PlaceContent::kModule;
    return CandidateVerdict::kTaken;
}

// --- the places -------------------------------------------------------------------------

// The entries of LD_LIBRARY_PATH as the loader keeps them (trailing slashes dropped, an empty
// entry the current folder "."), in a hash set: whether a folder of the loader's list came
// from there is one look-up, however long the variable. Freed by Release, not by a destructor:
// a cleanup would make the library depend on the C++ runtime's unwinder.
class EntrySet {
public:
    explicit EntrySet(const char* list) {
        if (list == nullptr || *list == '\0') return;
        std::size_t count = 1;
        for (const char* c = list; *c != '\0'; ++c) count += *c == ':' || *c == ';';
        capacity_ = 16;
        while (capacity_ < 2 * count) capacity_ *= 2;
        slots_ = static_cast<Slot*>(std::calloc(capacity_, sizeof(Slot)));
        if (slots_ == nullptr) return;
        for (const char* entry = list;; ++entry) {
            const char* end = std::strpbrk(entry, ":;");
            std::size_t length = end != nullptr ? static_cast<std::size_t>(end - entry)
                                                : std::strlen(entry);
            const char* text = entry;
            Normalize(text, length);
            Slot* slot = Find(text, length);
            if (slot->text == nullptr) *slot = Slot{text, length};
            if (end == nullptr) break;
            entry = end;
        }
    }
    void Release() { std::free(slots_); }
    EntrySet(const EntrySet&) = delete;
    EntrySet& operator=(const EntrySet&) = delete;

    bool Holds(const char* folder) const {
        if (slots_ == nullptr) return false;
        const char* text = folder;
        std::size_t length = std::strlen(folder);
        Normalize(text, length);
        return Find(text, length)->text != nullptr;
    }

private:
    struct Slot {
        const char* text;
        std::size_t length;
    };

    static void Normalize(const char*& text, std::size_t& length) {
        while (length > 1 && text[length - 1] == '/') --length;
        if (length == 0) {
            text = ".";
            length = 1;
        }
    }

    Slot* Find(const char* text, std::size_t length) const {
        std::uint32_t hash = 2166136261u;
        for (std::size_t i = 0; i < length; ++i) {
            hash = (hash ^ static_cast<unsigned char>(text[i])) * 16777619u;
        }
        for (std::size_t i = hash & (capacity_ - 1);; i = (i + 1) & (capacity_ - 1)) {
            Slot* slot = &slots_[i];
            if (slot->text == nullptr ||
                (slot->length == length && std::memcmp(slot->text, text, length) == 0)) {
                return slot;
            }
        }
    }

    Slot* slots_ = nullptr;
    std::size_t capacity_ = 0;
};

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

// Whether a loader cache entry with `flags` is for this process's ABI: ldconfig marks each
// entry with the ELF libc6 type (3) and the bits of its ABI, and the loader passes over the
// entries of other ABIs (an x32 or 32-bit library of the same name, listed first). Where the
// bits are not known here, every entry is taken.
bool OwnCacheEntry(std::int32_t flags) {
#if defined(__x86_64__) && defined(__ILP32__)
    return flags == 0x0803;
#elif defined(__x86_64__)
    return flags == 0x0303;
#elif defined(__aarch64__) && defined(__LP64__)
    return flags == 0x0a03;
#elif defined(__i386__)
    return flags == 0x0001 || flags == 0x0003;
#else
    static_cast<void>(flags);
    return true;
#endif
}

// The files that the guard examined and found to be modules the loader takes, by identity:
// device, inode, size, and the times of the last change of contents and of the inode, to the
// nanosecond. A file rewritten, truncated, replaced or given other rights has another identity
// and is examined again; one that has not is judged by a stat alone. With each, what its
// dynamic section says of the libraries it needs, read once. The library's calls are
// serialised by the application, which keeps this consistent too.
struct SoundFile {
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified;
    timespec changed;
    unsigned look;       // the guard's look that last took it: kept while that look lasts
    bool factsRead;
    DynamicFacts facts;  // empty (no text) when they could not be read
};

// The library loads six modules; with their libraries, and room for files replaced.
constexpr std::size_t kSoundFiles = 64;
SoundFile gSoundFiles[kSoundFiles];
std::size_t gSoundCount = 0;
std::size_t gSoundNext = 0;  // where the search for an entry to replace starts
unsigned gLook = 1;          // counts the guard's looks (SafeToLoad calls)
SoundFile* gLastTaken = nullptr;  // the entry of the file that the last examination took

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool SameIdentity(const SoundFile& file, const struct stat& info) {
    return file.inode == info.st_ino && file.device == info.st_dev && file.size == info.st_size &&
           SameTime(file.modified, info.st_mtim) && SameTime(file.changed, info.st_ctim);
}

SoundFile* SoundEntry(const struct stat& info) {
    for (std::size_t i = 0; i < gSoundCount; ++i) {
        if (SameIdentity(gSoundFiles[i], info)) return &gSoundFiles[i];
    }
    return nullptr;
}

void ForgetFacts(SoundFile& file) {
    FreeDynamicFacts(file.facts);
    file.factsRead = false;
}

// Remembers the file, replacing an entry that the current look has not taken (the facts of
// those are in use); null when every entry is.
SoundFile* RememberSound(const struct stat& info) {
    if (SoundFile* known = SoundEntry(info)) return known;
    SoundFile* file = nullptr;
    if (gSoundCount < kSoundFiles) {
        file = &gSoundFiles[gSoundCount++];
        file->factsRead = false;
        file->facts = DynamicFacts{};
    } else {
        for (std::size_t tried = 0; tried < kSoundFiles && file == nullptr; ++tried) {
            SoundFile& candidate = gSoundFiles[gSoundNext++ % kSoundFiles];
            if (candidate.look != gLook) file = &candidate;
        }
        if (file == nullptr) return nullptr;
        ForgetFacts(*file);
    }
    file->device = info.st_dev;
    file->inode = info.st_ino;
    file->size = info.st_size;
    file->modified = info.st_mtim;
    file->changed = info.st_ctim;
    return file;
}

// The guard's last status read, for the explanation of the load that follows it.
struct GuardStatus {
    bool kept = false;
    char path[kExplainedPathBytes];
    struct stat info;
};

GuardStatus gGuardStatus;

void KeepGuardStatus(const char* path, const struct stat& info) {
    const std::size_t length = std::strlen(path);
    gGuardStatus.kept = length < sizeof gGuardStatus.path;
    if (!gGuardStatus.kept) return;
    std::memcpy(gGuardStatus.path, path, length + 1);
    gGuardStatus.info = info;
}

// The guard's examination: a regular file it found sound before, unchanged, is taken again
// without reading it; any other is examined, and remembered when it is taken.
CandidateVerdict ExamineForGuard(SearchPlace& place) {
    struct stat info;
    const bool found = stat(place.path, &info) == 0;
    const int error = errno;
    gGuardStatus.kept = false;
    if (!found) {
        // Judged as the examination judges a place whose status cannot be had, without asking
        // the system again: most places searched hold nothing.
        gLastTaken = nullptr;
        place.content = PlaceContent::kNothing;
        place.detail[0] = '\0';
        return Unopenable(place, error, false);
    }
    if (found) KeepGuardStatus(place.path, info);
    gLastTaken = found && S_ISREG(info.st_mode) ? SoundEntry(info) : nullptr;
    if (gLastTaken != nullptr) {
        gLastTaken->look = gLook;
        place.content = PlaceContent::kModule;
        place.detail[0] = '\0';
        return CandidateVerdict::kTaken;
    }
    struct stat judged;
    const CandidateVerdict verdict = ExamineCandidate(place, false, &judged);
    if (verdict == CandidateVerdict::kTaken) {
        gLastTaken = RememberSound(judged);
        if (gLastTaken != nullptr) gLastTaken->look = gLook;
    }
    return verdict;
}

struct Walk {
    const char* fileName;
    bool guard;  // the guard's walk: files found sound before are not read again
    bool words;  // the details that only the reader needs, too
    SearchPlace& place;
    PlaceVisitor visit;
    void* context;
    char* currentFolder;  // getcwd's, on the heap; null until needed
    bool stopped;
};

// The texts one after another in `out`; false (and `out` cut) when they do not fit with the
// terminator.
bool JoinInto(char* out, std::size_t size, const char* const* parts, std::size_t count) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t part = std::strlen(parts[i]);
        if (part >= size - length) {
            std::memcpy(out + length, parts[i], size - 1 - length);
            out[size - 1] = '\0';
            return false;
        }
        std::memcpy(out + length, parts[i], part);
        length += part;
    }
    out[length] = '\0';
    return true;
}

// The place `folder`/`fileName` (or the file `file` when folder is null), made absolute
// against the current folder as the loader's open would take it, examined and visited.
CandidateVerdict VisitPlace(Walk& walk, const char* folder, const char* origin,
                            const char* file = nullptr) {
    SearchPlace& place = walk.place;
    place.origin = origin;
    place.content = PlaceContent::kNothing;
    place.detail[0] = '\0';
    const char* relative = folder != nullptr ? folder : file;
    const char* base = "";
    const bool fromRelative = relative[0] != '/';
    if (fromRelative) {
        if (walk.currentFolder == nullptr) walk.currentFolder = getcwd(nullptr, 0);
        if (walk.currentFolder != nullptr) base = walk.currentFolder;
        if (std::strcmp(relative, ".") == 0 || std::strcmp(relative, "./") == 0) relative = "";
        while (relative[0] == '.' && relative[1] == '/') relative += 2;
    }
    const char* name = folder != nullptr ? walk.fileName : "";
    const std::size_t length = std::strlen(relative);
    const bool baseSlash = base[0] != '\0' && relative[0] != '\0';
    const bool nameSlash = folder != nullptr && (length == 0 ? base[0] != '\0'
                                                             : relative[length - 1] != '/');
    const char* const parts[] = {base, baseSlash ? "/" : "", relative, nameSlash ? "/" : "",
                                 name};
    CandidateVerdict verdict;
    if (!JoinInto(place.path, sizeof place.path, parts, sizeof parts / sizeof parts[0])) {
        // Longer than any path the platform opens: the loader's open fails the same way.
        std::memcpy(place.path + sizeof place.path - 4, "...", 4);
        place.content = PlaceContent::kNotReadable;
        PutField(place.detail, "not readable: the path is longer than the system takes");
        verdict = CandidateVerdict::kGoOn;
    } else {
        verdict = walk.guard ? ExamineForGuard(place) : ExamineCandidate(place, walk.words);
        // A relative folder is tried whatever it held before: the current folder may change.
        if (fromRelative && std::strcmp(place.detail, kNoSuchFolder) == 0) {
            place.detail[0] = '\0';
        }
        // The loader takes a relative folder as existing, so a file where the folder (or one
        // of its parents) should be fails the open with ENOTDIR, which ends the list.
        struct stat info;
        if (fromRelative && verdict == CandidateVerdict::kGoOn &&
            place.content == PlaceContent::kNothing && stat(place.path, &info) != 0 &&
            errno == ENOTDIR) {
            PutField(place.detail, "a file where a folder should be; the rest of this list is "
                                   "not searched");
            verdict = CandidateVerdict::kEndList;
        }
    }
    walk.stopped = walk.visit(walk.context, place, verdict) ||
                   verdict == CandidateVerdict::kRefused ||
                   verdict == CandidateVerdict::kDamaged || verdict == CandidateVerdict::kTaken;
    return verdict;
}

const char* OriginOf(const Dl_serpath& entry, const EntrySet& libraryPath) {
    if (entry.dls_flags == LA_SER_LIBPATH) return "LD_LIBRARY_PATH";
    if (entry.dls_flags == LA_SER_RUNPATH) return "run path";
    if (entry.dls_flags == LA_SER_DEFAULT) return "default folder";
    // glibc leaves the flags empty: the origin is read from the folder itself.
    if (libraryPath.Holds(entry.dls_name)) return "LD_LIBRARY_PATH";
    if (IsDefaultFolder(entry.dls_name)) return "default folder";
    return "run path";
}

// The search lists of dlopen calls made from this object's code, in the loader's order: the
// loader's own list (dlinfo), each folder with the origin it is shown with.
struct SearchList {
    Dl_serinfo* paths;      // on the heap; the folders' names lie within it
    const char** origins;   // one per folder
    char* libraryPath;      // the LD_LIBRARY_PATH that the origins were read against, or null
};

void FreeSearchList(SearchList& list) {
    std::free(list.paths);
    std::free(list.origins);
    std::free(list.libraryPath);
    list = SearchList{};
}

bool SameText(const char* a, const char* b) {
    return a == b || (a != nullptr && b != nullptr && std::strcmp(a, b) == 0);
}

// Reads each folder's origin against `libraryPath`, the current value of LD_LIBRARY_PATH.
bool ReadOrigins(SearchList& list, const char* libraryPath) {
    char* copy = libraryPath != nullptr ? strdup(libraryPath) : nullptr;
    if (libraryPath != nullptr && copy == nullptr) return false;
    std::free(list.libraryPath);
    list.libraryPath = copy;
    EntrySet entries(libraryPath);
    for (unsigned i = 0; i < list.paths->dls_cnt; ++i) {
        list.origins[i] = OriginOf(list.paths->dls_serpath[i], entries);
    }
    entries.Release();
    return true;
}

// The loader's search list for a dlopen made from the object of `map`, on the heap; null when
// it cannot be had. In glibc a link map is the handle dlopen gives; using it adds no reference.
Dl_serinfo* LoaderSearchInfo(link_map* map) {
    Dl_serinfo size;
    if (dlinfo(map, RTLD_DI_SERINFOSIZE, &size) != 0) return nullptr;
    auto* paths = static_cast<Dl_serinfo*>(std::malloc(size.dls_size));
    if (paths == nullptr) return nullptr;
    paths->dls_size = size.dls_size;
    paths->dls_cnt = size.dls_cnt;
    if (dlinfo(map, RTLD_DI_SERINFOSIZE, paths) != 0 || dlinfo(map, RTLD_DI_SERINFO, paths) != 0) {
        std::free(paths);
        return nullptr;
    }
    return paths;
}

bool SameFolders(const Dl_serpath* a, const Dl_serpath* b, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        if (std::strcmp(a[i].dls_name, b[i].dls_name) != 0) return false;
    }
    return true;
}

// Whether the program's dynamic section has DT_RPATH and no DT_RUNPATH (which overrides it).
bool ProgramUsesRpath(const link_map* program) {
    bool rpath = false;
    for (const ElfW(Dyn)* entry = program->l_ld; entry != nullptr && entry->d_tag != DT_NULL;
         ++entry) {
        if (entry->d_tag == DT_RUNPATH) return false;
        rpath = rpath || entry->d_tag == DT_RPATH;
    }
    return rpath;
}

// glibc's list for a dlopen from this object names the program's DT_RPATH folders twice: as
// the last of the objects that loaded this one, and again for the program itself. The loader
// searches them once: it skips the program's own turn when the program was among those
// objects, as it always is outside dlmopen (LD_DEBUG=libs shows each folder tried once). The
// program's own list is its DT_RPATH folders followed by the rest that both lists end with, so
// the repeat is where the part before that common end finishes with the program's folders.
void DropRepeatedProgramFolders(Dl_serinfo& own, link_map* self) {
    // The program's handle (its link map); dlopen(NULL) only counts one more reference to it.
    void* handle = dlopen(nullptr, RTLD_LAZY);
    link_map* program = nullptr;
    if (handle == nullptr || dlinfo(handle, RTLD_DI_LINKMAP, &program) != 0 ||
        program == nullptr || program == self || !ProgramUsesRpath(program)) {
        if (handle != nullptr) dlclose(handle);
        return;
    }
    Dl_serinfo* its = LoaderSearchInfo(program);
    dlclose(handle);
    if (its == nullptr) return;
    const unsigned total = own.dls_cnt;
    const unsigned tail = its->dls_cnt;
    if (tail > 0 && tail < total &&
        SameFolders(own.dls_serpath + (total - tail), its->dls_serpath, tail)) {
        const unsigned before = total - tail;
        for (unsigned k = 1; k <= before && k <= tail; ++k) {
            if (SameFolders(own.dls_serpath + (before - k), its->dls_serpath, k)) {
                std::memmove(own.dls_serpath + before, own.dls_serpath + before + k,
                             (total - before - k) * sizeof(Dl_serpath));
                own.dls_cnt = total - k;
                break;
            }
        }
    }
    std::free(its);
}

bool ReadSearchList(SearchList& list) {
    list = SearchList{};
    Dl_info info;
    link_map* self = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&ReadSearchList), &info, reinterpret_cast<void**>(&self),
                RTLD_DL_LINKMAP) == 0 ||
        self == nullptr) {
        return false;
    }
    Dl_serinfo* paths = LoaderSearchInfo(self);
    if (paths == nullptr) return false;
    DropRepeatedProgramFolders(*paths, self);
    list.paths = paths;
    list.origins = static_cast<const char**>(
        std::malloc((paths->dls_cnt > 0 ? paths->dls_cnt : 1) * sizeof(const char*)));
    if (list.origins == nullptr || !ReadOrigins(list, secure_getenv("LD_LIBRARY_PATH"))) {
        FreeSearchList(list);
        return false;
    }
    return true;
}

// The guard's copy of the list. The loader fixes its list when the process starts (it reads
// LD_LIBRARY_PATH once), so the folders are asked for once; the origins are read again when
// the variable changed. The library's calls are serialised by the application.
SearchList gGuardList;

const SearchList* GuardList() {
    if (gGuardList.paths == nullptr) {
        if (!ReadSearchList(gGuardList)) return nullptr;
        return &gGuardList;
    }
    const char* libraryPath = secure_getenv("LD_LIBRARY_PATH");
    if (!SameText(libraryPath, gGuardList.libraryPath) && !ReadOrigins(gGuardList, libraryPath)) {
        FreeSearchList(gGuardList);
        return nullptr;
    }
    return &gGuardList;
}

bool VisitSearchList(Walk& walk, const SearchList& list) {
    const Dl_serinfo* paths = list.paths;
    bool cacheDone = false;
    const char* endedList = nullptr;  // the origin of a list that a failed open ended
    for (unsigned i = 0; i < paths->dls_cnt && !walk.stopped; ++i) {
        const Dl_serpath& entry = paths->dls_serpath[i];
        const char* origin = list.origins[i];
        if (endedList != nullptr && std::strcmp(origin, endedList) == 0) continue;
        endedList = nullptr;
        if (origin[0] == 'd' && !cacheDone) {  // "default folder": the cache comes first
            cacheDone = true;
            if (char* cached = LoaderCacheEntry("/etc/ld.so.cache", walk.fileName)) {
                VisitPlace(walk, nullptr, "loader cache", cached);
                std::free(cached);
                if (walk.stopped) break;
            }
        }
        if (VisitPlace(walk, entry.dls_name, origin) == CandidateVerdict::kEndList) {
            endedList = origin;
        }
    }
    return true;
}

bool WalkSearchPath(Walk& walk) {
    if (walk.guard) {
        const SearchList* list = GuardList();
        return list != nullptr && VisitSearchList(walk, *list);
    }
    SearchList list;
    if (!ReadSearchList(list)) return false;
    VisitSearchList(walk, list);
    FreeSearchList(list);
    return true;
}

}  // namespace

// The format of the cache that glibc's ldconfig writes: "glibc-ld.so.cache1.1" (after the old
// format's entries, in an older file), the number of entries, then from byte 48 the entries of
// 24 bytes: flags, key and value (string offsets from the header's start), OS version, hwcap.
// The first entry of this ABI whose key is the file name is the loader's.
char* LoaderCacheEntry(const char* cacheFile, const char* fileName) {
    const int fd = open(cacheFile, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info;
    char* found = nullptr;
    if (fstat(fd, &info) == 0 && info.st_size > 48 && info.st_size < (64 << 20)) {
        const std::size_t length = static_cast<std::size_t>(info.st_size);
        char* data = static_cast<char*>(std::malloc(length + 1));
        if (data != nullptr && ReadFileAt(fd, data, length, 0)) {
            data[length] = '\0';
            static const char kMagic[] = "glibc-ld.so.cache1.1";
            const char* start =
                static_cast<const char*>(memmem(data, length, kMagic, sizeof kMagic - 1));
            if (start != nullptr && start + 48 <= data + length) {
                const std::size_t room = length - static_cast<std::size_t>(start - data);
                std::uint32_t count;
                std::memcpy(&count, start + 20, sizeof count);
                const char* entries = start + 48;
                for (std::uint32_t i = 0;
                     i < count && 48 + 24 * (std::size_t{i} + 1) <= room; ++i) {
                    std::int32_t flags;
                    std::uint32_t key, value;
                    std::memcpy(&flags, entries + 24 * std::size_t{i}, sizeof flags);
                    std::memcpy(&key, entries + 24 * std::size_t{i} + 4, sizeof key);
                    std::memcpy(&value, entries + 24 * std::size_t{i} + 8, sizeof value);
                    if (key >= room || value >= room || !OwnCacheEntry(flags)) continue;
                    if (std::strcmp(start + key, fileName) == 0) {
                        found = strdup(start + value);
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

const char* OwnArchitecture() {
    // A literal, so that threads explaining at once share nothing they write.
#if defined(__x86_64__)
    return "64-bit x86-64";
#elif defined(__aarch64__)
    return "64-bit ARM64";
#elif defined(__i386__)
    return "32-bit x86";
#elif defined(__arm__)
    return "32-bit ARM";
#else
    return sizeof(void*) == 8 ? "64-bit unknown machine" : "32-bit unknown machine";
#endif
}

CandidateVerdict ExamineCandidate(SearchPlace& place, bool words, struct stat* judged) {
    place.content = PlaceContent::kNothing;
    place.detail[0] = '\0';
    struct stat info;
    if (stat(place.path, &info) != 0) {
        const int error = errno;
        struct stat link;
        if (words && error == ENOENT && lstat(place.path, &link) == 0 && S_ISLNK(link.st_mode)) {
            return DanglingLink(place, link);
        }
        return Unopenable(place, error, words);
    }
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        place.content = PlaceContent::kNotAModule;
        PutField(place.detail, "not a module: %s", TypeWords(info.st_mode));
        return CandidateVerdict::kDamaged;
    }
    // Opened as the loader opens it, but never waiting: should a FIFO have taken the file's
    // place since the look above, it is met unopened below.
    const int fd = open(place.path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return Unopenable(place, errno, words);
    CandidateVerdict verdict;
    if (fstat(fd, &info) != 0) {
        verdict = Unopenable(place, errno, words);
    } else if (S_ISDIR(info.st_mode)) {
        // The loader's read of the header fails: "cannot read file data: Is a directory".
        place.content = PlaceContent::kDirectory;
        verdict = CandidateVerdict::kRefused;
    } else if (!S_ISREG(info.st_mode)) {
        place.content = PlaceContent::kNotAModule;
        PutField(place.detail, "not a module: %s", TypeWords(info.st_mode));
        verdict = CandidateVerdict::kDamaged;
    } else {
        verdict = ExamineOpenFile(place, fd, info);
        if (judged != nullptr) *judged = info;
    }
    close(fd);
    return verdict;
}

namespace {

bool WalkPlaces(const char* fileName, SearchPlace& scratch, PlaceVisitor visit, void* context,
                bool guard, bool words) {
    Walk walk{fileName, guard, words, scratch, visit, context, nullptr, false};
    bool walked = true;
    if (std::strchr(fileName, '/') != nullptr) {
        VisitPlace(walk, nullptr, "the path given", fileName);
    } else {
        walked = WalkSearchPath(walk);
    }
    std::free(walk.currentFolder);
    return walked;
}

}  // namespace

bool WalkSearch(const char* fileName, SearchPlace& scratch, PlaceVisitor visit, void* context,
                bool words) {
    return WalkPlaces(fileName, scratch, visit, context, false, words);
}

bool SafeToLoad(const char* fileName) {
    const int saved = errno;
    auto* place = static_cast<SearchPlace*>(std::malloc(sizeof(SearchPlace)));
    bool safe = true;
    if (place != nullptr) {
        auto last = [](void* context, SearchPlace&, CandidateVerdict verdict) {
            *static_cast<CandidateVerdict*>(context) = verdict;
            return false;
        };
        CandidateVerdict verdict = CandidateVerdict::kGoOn;
        ++gLook;
        WalkPlaces(fileName, *place, last, &verdict, true, false);
        safe = verdict != CandidateVerdict::kDamaged;
        // The module itself is sound: so must be the libraries that the loader maps for it.
        if (verdict == CandidateVerdict::kTaken) safe = LibrariesSafe(place->path, *place);
        std::free(place);
    }
    errno = saved;
    return safe;
}

CandidateVerdict GuardSearchLibrary(const LibrarySearch& search, SearchPlace& scratch) {
    CandidateVerdict last = CandidateVerdict::kGoOn;
    auto note = [](void* context, SearchPlace&, CandidateVerdict verdict) {
        *static_cast<CandidateVerdict*>(context) = verdict;
        return verdict == CandidateVerdict::kEndList;  // not followed further
    };
    Walk walk{search.name, true, false, scratch, note, &last, nullptr, false};
    gLastTaken = nullptr;
    if (std::strchr(search.name, '/') != nullptr) {
        VisitPlace(walk, nullptr, "the path given", search.name);
        std::free(walk.currentFolder);
        return last;
    }
    // The list is asked for once per look: LD_LIBRARY_PATH does not change within one.
    static unsigned listLook = 0;
    static const SearchList* list = nullptr;
    if (listLook != gLook || list == nullptr) {
        list = GuardList();
        listLook = gLook;
    }
    if (list == nullptr) return CandidateVerdict::kEndList;
    for (std::size_t i = 0; i < search.rpathCount && !walk.stopped; ++i) {
        VisitPlace(walk, search.rpaths[i], "run path");
    }
    // The library's own list: its chain's run paths, LD_LIBRARY_PATH, the default folders.
    const Dl_serinfo* paths = list->paths;
    const auto listed = [&](unsigned i, char origin) {
        return i < paths->dls_cnt && list->origins[i][0] == origin;
    };
    unsigned i = 0;
    for (; !walk.stopped && listed(i, 'r'); ++i) {
        if (search.libraryChain) VisitPlace(walk, paths->dls_serpath[i].dls_name, list->origins[i]);
    }
    for (; !walk.stopped && listed(i, 'L'); ++i) {
        VisitPlace(walk, paths->dls_serpath[i].dls_name, list->origins[i]);
    }
    for (std::size_t r = 0; r < search.runpathCount && !walk.stopped; ++r) {
        VisitPlace(walk, search.runpaths[r], "run path");
    }
    if (search.defaults && !walk.stopped) {
        if (char* cached = LoaderCacheEntry("/etc/ld.so.cache", search.name)) {
            VisitPlace(walk, nullptr, "loader cache", cached);
            std::free(cached);
        }
        for (; !walk.stopped && i < paths->dls_cnt; ++i) {
            if (listed(i, 'd')) VisitPlace(walk, paths->dls_serpath[i].dls_name, list->origins[i]);
        }
    }
    std::free(walk.currentFolder);
    return last;
}

const DynamicFacts* GuardFactsOfTaken(const char* path) {
    SoundFile* file = gLastTaken;
    if (file == nullptr) return nullptr;
    if (!file->factsRead) {
        const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) return nullptr;
        // Read only from the file that was judged; one put in its place since is judged at
        // the next look.
        struct stat info;
        if (fstat(fd, &info) == 0 && SameIdentity(*file, info)) {
            ReadDynamicFacts(fd, file->facts);
            file->factsRead = true;
        }
        close(fd);
        if (!file->factsRead) return nullptr;
    }
    return file->facts.text != nullptr ? &file->facts : nullptr;
}

bool TakeGuardStatus(const char* path, struct stat& out) {
    if (!gGuardStatus.kept || std::strcmp(path, gGuardStatus.path) != 0) return false;
    gGuardStatus.kept = false;
    out = gGuardStatus.info;
    return true;
}

void ForgetGuardStatus() {
    gGuardStatus.kept = false;
    ForgetDamagedLibrary();
}

void ForgetGuardMemory() {
    FreeSearchList(gGuardList);
    for (std::size_t i = 0; i < gSoundCount; ++i) ForgetFacts(gSoundFiles[i]);
    gSoundCount = 0;
    gSoundNext = 0;
    gLastTaken = nullptr;
    ForgetLibraryGuardMemory();
}

bool ReadFileAt(int fd, void* out, std::size_t size, long long offset) {
    auto* bytes = static_cast<unsigned char*>(out);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got =
            pread(fd, bytes + done, size - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}


}  // namespace ztdev::platform
