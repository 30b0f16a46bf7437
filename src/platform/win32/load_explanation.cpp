// The explanation of a failed load on Windows: the standard search order with safe search
// retraced (the program's folder, the SetDllDirectory folder, the system folders, the current
// folder when no DLL folder is set, PATH), the PE header of whatever each place holds under
// the file name, and for a module whose dependency is missing its import table, each name
// looked up the same way. The thread's last error is left as the failed load set it.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/compiler.h"
#include "diagnostics/fixed_text.h"
#include "platform/platform.h"

namespace ztdev::platform {
namespace {

using diagnostics::FormatField;
using diagnostics::PutField;

constexpr std::uint16_t kOwnMachine = 0x8664;  // IMAGE_FILE_MACHINE_AMD64
constexpr char kOwnArchitecture[] = "64-bit x86-64";
constexpr DWORD kLongestModule = 256u << 20;  // larger files are not read for their imports
constexpr int kDeepestImport = 4;             // levels of dependencies followed


// The system's text for a code, line breaks dropped and "%1" replaced by `name`.
void SystemText(DWORD code, const char* name, char* out, std::size_t size) {
    char text[512];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, text, sizeof text, nullptr);
    if (length >= sizeof text) length = 0;
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                          text[length - 1] == ' ')) {
        --length;
    }
    text[length] = '\0';
    const char* insert = std::strstr(text, "%1");
    if (insert != nullptr) {
        FormatField(out, size, "error %lu: %.*s%s%s", static_cast<unsigned long>(code),
               static_cast<int>(insert - text), text, name, insert + 2);
    } else {
        FormatField(out, size, "error %lu: %s", static_cast<unsigned long>(code), text);
    }
}

const char* MachineWords(std::uint16_t machine) {
    switch (machine) {
        case 0x014c: return "32-bit x86";
        case 0x8664: return "64-bit x86-64";
        case 0xaa64: return "64-bit ARM64";
        case 0x01c4: return "32-bit ARM";
        default: return "unknown-machine";
    }
}

// The file's bytes from `offset`; false when fewer could be read.
bool ReadAt(HANDLE file, DWORD offset, void* out, DWORD size) {
    if (SetFilePointer(file, static_cast<LONG>(offset), nullptr, FILE_BEGIN) ==
        INVALID_SET_FILE_POINTER) {
        return false;
    }
    DWORD got = 0;
    return ReadFile(file, out, size, &got, nullptr) && got == size;
}

void Examine(SearchPlace& place) {
    const DWORD attributes = GetFileAttributesA(place.path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
            code == ERROR_INVALID_NAME || code == ERROR_BAD_NETPATH) {
            place.content = PlaceContent::kNothing;
            return;
        }
        place.content = PlaceContent::kNotReadable;
        SystemText(code, place.path, place.detail, sizeof place.detail);
        return;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        place.content = PlaceContent::kDirectory;
        return;
    }
    HANDLE file = CreateFileA(place.path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE |
                              FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        place.content = PlaceContent::kNotReadable;
        char text[96];
        SystemText(GetLastError(), place.path, text, sizeof text);
        PutField(place.detail, "not readable: %s", text);
        return;
    }
    unsigned char dos[64] = {};
    unsigned char nt[6] = {};
    bool module = ReadAt(file, 0, dos, sizeof dos) && dos[0] == 'M' && dos[1] == 'Z';
    DWORD ntOffset = 0;
    if (module) {
        std::memcpy(&ntOffset, dos + 0x3c, sizeof ntOffset);
        module = ReadAt(file, ntOffset, nt, sizeof nt) && std::memcmp(nt, "PE\0\0", 4) == 0;
    }
    CloseHandle(file);
    if (!module) {
        place.content = PlaceContent::kNotAModule;
        PutField(place.detail, "not a module: no PE signature");
        return;
    }
    const std::uint16_t machine = static_cast<std::uint16_t>(nt[4] | (nt[5] << 8));
    if (machine != kOwnMachine) {
        place.content = PlaceContent::kWrongArchitecture;
        PutField(place.detail, "%s module; this process is %s", MachineWords(machine),
            kOwnArchitecture);
        return;
    }
    place.content = PlaceContent::kModule;
}

// The folders of the standard search, in order, with where each comes from.
struct Folders {
    std::size_t count = 0;
    char path[kMaxSearchPlaces][MAX_PATH];
    const char* origin[kMaxSearchPlaces];
    std::size_t leftOut = 0;

    void Add(const char* folder, std::size_t length, const char* from) {
        if (length == 0) return;
        if (count == kMaxSearchPlaces) {
            ++leftOut;
            return;
        }
        FormatField(path[count], MAX_PATH, "%.*s", static_cast<int>(length), folder);
        // One spelling of the separator, as the system gives its own folders.
        for (char* c = path[count]; *c != '\0'; ++c) {
            if (*c == '/') *c = '\\';
        }
        origin[count++] = from;
    }
};

// The longest environment value, for PATH.
constexpr DWORD kLongestSetting = 32768;

void StandardSearch(Folders& folders, char* path) {
    char folder[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, folder, sizeof folder);
    if (length > 0 && length < sizeof folder) {
        char* slash = std::strrchr(folder, '\\');
        if (slash != nullptr) folders.Add(folder, static_cast<std::size_t>(slash - folder),
                                          "program folder");
    }
    length = GetDllDirectoryA(sizeof folder, folder);
    const bool dllFolderSet = length > 0 && length < sizeof folder;
    if (dllFolderSet) folders.Add(folder, length, "SetDllDirectory folder");
    length = GetSystemDirectoryA(folder, sizeof folder);
    if (length > 0 && length < sizeof folder) folders.Add(folder, length, "system folder");
    char windows[MAX_PATH];
    length = GetWindowsDirectoryA(windows, sizeof windows);
    if (length > 0 && length + 8 < sizeof windows) {
        FormatField(folder, sizeof folder, "%s\\System", windows);
        folders.Add(folder, std::strlen(folder), "16-bit system folder");
        folders.Add(windows, length, "Windows folder");
    }
    // A folder set with SetDllDirectory takes the current folder out of the search.
    if (!dllFolderSet) {
        length = GetCurrentDirectoryA(sizeof folder, folder);
        if (length > 0 && length < sizeof folder) folders.Add(folder, length, "current folder");
    }
    length = GetEnvironmentVariableA("PATH", path, kLongestSetting);
    if (length == 0 || length >= kLongestSetting) return;
    for (const char* entry = path; *entry != '\0';) {
        const char* end = std::strchr(entry, ';');
        const std::size_t size = end != nullptr ? static_cast<std::size_t>(end - entry)
                                                : std::strlen(entry);
        folders.Add(entry, size, "PATH");
        if (end == nullptr) break;
        entry = end + 1;
    }
}

void PlaceIn(const char* folder, const char* fileName, SearchPlace& place) {
    const std::size_t length = std::strlen(folder);
    const bool separator = length > 0 && (folder[length - 1] == '\\' || folder[length - 1] == '/');
    PutField(place.path, "%s%s%s", folder, separator ? "" : "\\", fileName);
    place.content = PlaceContent::kNothing;
    place.detail[0] = '\0';
}

// The first module of this architecture under `fileName` in the standard search, into
// `path`; false when there is none.
bool FindModuleFile(const Folders& folders, const char* fileName, char (&path)[MAX_PATH]) {
    for (std::size_t i = 0; i < folders.count; ++i) {
        SearchPlace place{};
        PlaceIn(folders.path[i], fileName, place);
        Examine(place);
        if (place.content == PlaceContent::kModule) {
            PutField(path, "%s", place.path);
            return true;
        }
    }
    return false;
}

// The whole file, in a heap block the caller frees; null when it cannot be read.
unsigned char* ReadWhole(const char* path, DWORD& size) {
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    size = GetFileSize(file, nullptr);
    unsigned char* data = nullptr;
    if (size != INVALID_FILE_SIZE && size > 0 && size < kLongestModule) {
        data = static_cast<unsigned char*>(HeapAlloc(GetProcessHeap(), 0, size + 1));
        DWORD got = 0;
        if (data != nullptr && (!ReadFile(file, data, size, &got, nullptr) || got != size)) {
            HeapFree(GetProcessHeap(), 0, data);
            data = nullptr;
        }
        if (data != nullptr) data[size] = 0;
    }
    CloseHandle(file);
    return data;
}

std::uint32_t Word32(const unsigned char* data, DWORD size, DWORD at) {
    if (at > size || size - at < 4) return 0;
    std::uint32_t value;
    std::memcpy(&value, data + at, sizeof value);
    return value;
}

std::uint16_t Word16(const unsigned char* data, DWORD size, DWORD at) {
    if (at > size || size - at < 2) return 0;
    return static_cast<std::uint16_t>(data[at] | (data[at + 1] << 8));
}

// The file offset of a relative virtual address, from the section table; 0 when none holds it.
DWORD OffsetOf(const unsigned char* data, DWORD size, DWORD sections, unsigned count, DWORD rva) {
    for (unsigned i = 0; i < count; ++i) {
        const DWORD at = sections + 40 * i;
        const DWORD virtualSize = Word32(data, size, at + 8);
        const DWORD address = Word32(data, size, at + 12);
        const DWORD rawSize = Word32(data, size, at + 16);
        const DWORD raw = Word32(data, size, at + 20);
        const DWORD extent = virtualSize > rawSize ? virtualSize : rawSize;
        if (rva >= address && rva - address < extent) return raw + (rva - address);
    }
    return 0;
}

// Follows the import table of the module at `path` (and of its dependencies that are found)
// to the first DLL that is neither loaded nor found; true with out.missing and out.needs set.
bool FindMissingImport(const Folders& folders, const char* path, int depth,
                       LoadExplanation& out) {
    DWORD size = 0;
    unsigned char* data = ReadWhole(path, size);
    if (data == nullptr) return false;
    bool missing = false;
    const DWORD nt = Word32(data, size, 0x3c);
    const unsigned count = Word16(data, size, nt + 6);
    const DWORD optional = nt + 24;
    const DWORD sections = optional + Word16(data, size, nt + 20);
    const bool plus = Word16(data, size, optional) == 0x20b;
    const DWORD imports = Word32(data, size, optional + (plus ? 112 : 96) + 8);
    DWORD at = imports != 0 ? OffsetOf(data, size, sections, count, imports) : 0;
    for (; at != 0 && at + 20 <= size && !missing; at += 20) {
        const DWORD nameRva = Word32(data, size, at + 12);
        if (nameRva == 0) break;
        const DWORD name = OffsetOf(data, size, sections, count, nameRva);
        if (name == 0 || name >= size) break;
        const char* dll = reinterpret_cast<const char*>(data + name);
        // Loaded already (the system's own DLLs) or an API set that the loader maps.
        if (GetModuleHandleA(dll) != nullptr || _strnicmp(dll, "api-ms-", 7) == 0 ||
            _strnicmp(dll, "ext-ms-", 7) == 0) {
            continue;
        }
        char found[MAX_PATH];
        if (!FindModuleFile(folders, dll, found)) {
            PutField(out.missing, "%s", dll);
            PutField(out.needs, "%s", path);
            missing = true;
        } else if (depth < kDeepestImport) {
            missing = FindMissingImport(folders, found, depth + 1, out);
        }
    }
    HeapFree(GetProcessHeap(), 0, data);
    return missing;
}

void FromPlaceContent(const SearchPlace& found, LoadExplanation& out) {
    switch (found.content) {
        case PlaceContent::kDirectory:
            out.kind = LoadFailureKind::kNotAModule;
            PutField(out.cause, "a directory, not a module");
            break;
        case PlaceContent::kNotReadable:
            out.kind = LoadFailureKind::kNotReadable;
            PutField(out.cause, "%s", found.detail);
            break;
        case PlaceContent::kWrongArchitecture:
            out.kind = LoadFailureKind::kWrongArchitecture;
            PutField(out.cause, "%s", found.detail);
            break;
        default:
            out.kind = LoadFailureKind::kNotAModule;
            PutField(out.cause, "%s", found.detail);
            break;
    }
}

}  // namespace

void ExplainLoadFailure(const char* fileName, LoadExplanation& out) {
    const DWORD code = GetLastError();
    ClearExplanation(out);
    SystemText(code, fileName, out.platformText, sizeof out.platformText);
    PutField(out.architecture, "%s", kOwnArchitecture);

    // The folders and PATH are large for a thread's stack, and threads may explain at once:
    // on the heap, and without them no place is examined.
    struct Work {
        Folders folders;
        char path[kLongestSetting];
    };
    void* block = HeapAlloc(GetProcessHeap(), 0, sizeof(Work));
    Work* work = block != nullptr ? new (block) Work{} : nullptr;
    // The standard search also serves the dependencies of a module named by its path.
    if (work != nullptr) StandardSearch(work->folders, work->path);
    if (std::strpbrk(fileName, "\\/:") != nullptr) {
        out.placeCount = 1;
        out.places[0].origin = "the path given";
        PutField(out.places[0].path, "%s", fileName);
        out.places[0].content = PlaceContent::kNothing;
        out.places[0].detail[0] = '\0';
    } else if (work != nullptr) {
        const Folders& folders = work->folders;
        for (std::size_t i = 0; i < folders.count; ++i) {
            out.places[i].origin = folders.origin[i];
            PlaceIn(folders.path[i], fileName, out.places[i]);
        }
        out.placeCount = folders.count;
        out.placesLeftOut = folders.leftOut;
    }
    for (std::size_t i = 0; i < out.placeCount; ++i) Examine(out.places[i]);

    // The loader takes the first place that holds anything and stops there.
    const SearchPlace* found = nullptr;
    for (std::size_t i = 0; i < out.placeCount && found == nullptr; ++i) {
        if (out.places[i].content != PlaceContent::kNothing) found = &out.places[i];
    }
    if (found == nullptr) {
        out.kind = LoadFailureKind::kNotFound;
        PutField(out.cause, "no file of that name in any place searched");
    } else if (found->content != PlaceContent::kModule) {
        PutField(out.file, "%s", found->path);
        FromPlaceContent(*found, out);
    } else {
        PutField(out.file, "%s", found->path);
        if (code == ERROR_PROC_NOT_FOUND) {
            out.kind = LoadFailureKind::kMissingFunction;
            PutField(out.missing, "a function");
            PutField(out.cause, "it imports a function that one of its DLLs does not have");
        } else if (code == ERROR_DLL_INIT_FAILED) {
            out.kind = LoadFailureKind::kInitFailed;
            PutField(out.cause, "its start-up (DllMain) refused to load");
        } else if (code == ERROR_MOD_NOT_FOUND && work != nullptr &&
                   FindMissingImport(work->folders, found->path, 1, out)) {
            out.kind = LoadFailureKind::kMissingDependency;
            PutField(out.cause, "%s needs %s, which is not found", out.needs, out.missing);
        } else {
            out.kind = LoadFailureKind::kOther;
            PutField(out.cause, "the loader refused it");
        }
    }
    if (work != nullptr) HeapFree(GetProcessHeap(), 0, work);
    SetLastError(code);
}

}  // namespace ztdev::platform
