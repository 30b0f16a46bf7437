// The explanation of a failed load on Windows. The places are the loader's own search path for
// the name, as ntdll's LdrGetDllPath gives it for the process's settings (SetDllDirectory,
// SetDefaultDllDirectories, AddDllDirectory); where ntdll lacks that call, the standard search
// order with safe search is retraced (the program's folder, the SetDllDirectory folder, the
// system folders, the current folder when no DLL folder is set, PATH). Each place is
// examined by its PE header, and the file the loader stops at is explained; for a module whose
// dependency is missing, its import table is followed, each name looked up the same way.
// Paths are handled in wide characters and written to the record in UTF-8. The thread's last
// error is left as the failed load set it.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "diagnostics/fixed_text.h"
#include "platform/compiler.h"
#include "platform/platform.h"
#include "platform/win32/wide_text.h"

namespace ztdev::platform {
namespace {

using diagnostics::FormatField;
using diagnostics::PutField;
using win32::WideBuffer;

constexpr std::uint16_t kOwnMachine = 0x8664;  // IMAGE_FILE_MACHINE_AMD64
constexpr char kOwnArchitecture[] = "64-bit x86-64";
constexpr DWORD kLongestModule = 256u << 20;  // larger files are not read for their imports
constexpr int kDeepestImport = 4;             // levels of dependencies followed
constexpr unsigned kMostSections = 96;        // the loader's own limit

// The system's text for a code, line breaks dropped and "%1" replaced by `name`.
void SystemText(DWORD code, const char* name, char* out, std::size_t size) {
    wchar_t wide[512];
    win32::SystemMessage(code, wide, 512);
    char text[1024];
    win32::ToUtf8(wide, -1, text, sizeof text);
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

// The bytes that the headers and the sections of an open PE file take, from its section
// table; 0 when the table cannot be read.
std::uint64_t ExtentOfSections(HANDLE file, DWORD ntOffset) {
    unsigned char header[24];
    if (!ReadAt(file, ntOffset, header, sizeof header)) return 0;
    const unsigned count = Word16(header, sizeof header, 6);
    const DWORD optionalSize = Word16(header, sizeof header, 20);
    const DWORD table = ntOffset + 24 + optionalSize;
    std::uint64_t extent = static_cast<std::uint64_t>(table) + 40u * count;
    for (unsigned i = 0; i < count && i < kMostSections; ++i) {
        unsigned char section[40];
        if (!ReadAt(file, table + 40 * i, section, sizeof section)) return extent;
        const std::uint64_t rawSize = Word32(section, sizeof section, 16);
        const std::uint64_t raw = Word32(section, sizeof section, 20);
        if (rawSize > 0 && raw + rawSize > extent) extent = raw + rawSize;
    }
    return extent;
}

// What the file at `path` is, into place.content and place.detail.
void Examine(const wchar_t* path, SearchPlace& place) {
    place.content = PlaceContent::kNothing;
    place.detail[0] = '\0';
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        // A network folder that cannot be reached holds nothing for the loader either (Wine
        // answers ERROR_BAD_DEV_TYPE for a server that does not exist).
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
            code == ERROR_INVALID_NAME || code == ERROR_BAD_NETPATH ||
            code == ERROR_BAD_NET_NAME || code == ERROR_BAD_DEV_TYPE) {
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
    HANDLE file = CreateFileW(path, GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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
    LARGE_INTEGER fileSize{};
    const std::uint64_t needed = module ? ExtentOfSections(file, ntOffset) : 0;
    const bool sized = GetFileSizeEx(file, &fileSize) != 0;
    CloseHandle(file);
    if (!module) {
        place.content = PlaceContent::kNotAModule;
        PutField(place.detail, "not a module: no PE signature");
        return;
    }
    // A copy cut short: the loader refuses it as not a valid image.
    if (sized && needed > static_cast<std::uint64_t>(fileSize.QuadPart)) {
        place.content = PlaceContent::kNotAModule;
        PutField(place.detail, "truncated: the file has %llu bytes, its sections need %llu; "
                 "copy it again", static_cast<unsigned long long>(fileSize.QuadPart),
                 static_cast<unsigned long long>(needed));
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

// The folders that the loader searches for a bare name, in its order, each with where it
// comes from. Held on the heap: any number of folders of any length.
class SearchFolders {
public:
    SearchFolders() = default;
    ~SearchFolders() {
        if (text_ != nullptr) HeapFree(GetProcessHeap(), 0, text_);
        if (entries_ != nullptr) HeapFree(GetProcessHeap(), 0, entries_);
    }
    SearchFolders(const SearchFolders&) = delete;
    SearchFolders& operator=(const SearchFolders&) = delete;

    // Takes the loader's search path for `name` ("folder;folder;..."), or retraces the
    // standard search where the system cannot say.
    void Find(const char* name);

    std::size_t Count() const { return count_; }
    // Whether the folders are the standard search retraced, not the loader's own answer.
    bool Retraced() const { return retraced_; }
    const wchar_t* Path(std::size_t i) const { return text_ + entries_[i].offset; }
    const char* Origin(std::size_t i) const { return entries_[i].origin; }

private:
    struct Entry {
        std::size_t offset;  // into text_
        const char* origin;
    };
    bool Append(const wchar_t* folder, std::size_t length);
    void AppendList(const wchar_t* list);
    void Name();

    wchar_t* text_ = nullptr;  // the folders, each made full and terminated
    std::size_t used_ = 0, room_ = 0;
    Entry* entries_ = nullptr;
    std::size_t count_ = 0, capacity_ = 0;
    bool retraced_ = false;
};

// A heap block of `count` items made `larger` items long, its content kept.
template <class Item>
bool Grow(Item*& block, std::size_t& count, std::size_t larger) {
    const std::size_t bytes = larger * sizeof(Item);
    void* grown = block == nullptr ? HeapAlloc(GetProcessHeap(), 0, bytes)
                                   : HeapReAlloc(GetProcessHeap(), 0, block, bytes);
    if (grown == nullptr) return false;
    block = static_cast<Item*>(grown);
    count = larger;
    return true;
}

// `folder` (`length` characters, maybe relative, maybe with a trailing separator) made full,
// as the loader resolves it: a relative entry against the current folder.
bool SearchFolders::Append(const wchar_t* folder, std::size_t length) {
    if (length == 0 || length >= win32::kLongestPath) return true;
    WideBuffer given(static_cast<DWORD>(length) + 1), full;
    if (given.Text() == nullptr || full.Text() == nullptr) return false;
    std::memcpy(given.Text(), folder, length * sizeof(wchar_t));
    given.Text()[length] = L'\0';
    DWORD size = GetFullPathNameW(given.Text(), full.Size(), full.Text(), nullptr);
    if (size == 0 || size >= full.Size()) return true;  // no folder the loader could use
    while (size > 3 && full.Text()[size - 1] == L'\\') --size;  // "C:\" stays
    if (count_ == capacity_ && !Grow(entries_, capacity_, capacity_ == 0 ? 16 : capacity_ * 2)) {
        return false;
    }
    if (used_ + size + 1 > room_ && !Grow(text_, room_, (room_ + size + 1) * 2)) return false;
    std::memcpy(text_ + used_, full.Text(), size * sizeof(wchar_t));
    text_[used_ + size] = L'\0';
    entries_[count_++] = Entry{used_, nullptr};
    used_ += size + 1;
    return true;
}

void SearchFolders::AppendList(const wchar_t* list) {
    for (const wchar_t* entry = list; *entry != L'\0';) {
        const wchar_t* end = entry;
        while (*end != L'\0' && *end != L';') ++end;
        if (!Append(entry, static_cast<std::size_t>(end - entry))) return;
        if (*end == L'\0') break;
        entry = end + 1;
    }
}

// ntdll's answer to "where would a module of this name be searched for": the path that the
// loader itself takes for the process's settings. Not part of the documented interface, so
// looked up at run time; Wine has it.
using LdrGetDllPathCall = LONG(WINAPI*)(PCWSTR, ULONG, PWSTR*, PWSTR*);
using RtlReleasePathCall = void(WINAPI*)(PWSTR);

template <class Call>
Call NtdllCall(const char* name) {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    FARPROC proc = ntdll != nullptr ? GetProcAddress(ntdll, name) : nullptr;
    Call call;
    static_assert(sizeof(call) == sizeof(proc), "function pointers differ");
    std::memcpy(&call, &proc, sizeof call);
    return call;
}

void SearchFolders::Find(const char* name) {
    const auto getDllPath = NtdllCall<LdrGetDllPathCall>("LdrGetDllPath");
    const auto releasePath = NtdllCall<RtlReleasePathCall>("RtlReleasePath");
    WideBuffer wideName(MAX_PATH);
    const bool named = wideName.Text() != nullptr &&
                       MultiByteToWideChar(CP_UTF8, 0, name, -1, wideName.Text(), MAX_PATH) > 0;
    PWSTR path = nullptr;
    PWSTR unused = nullptr;
    if (named && getDllPath != nullptr && releasePath != nullptr &&
        getDllPath(wideName.Text(), 0, &path, &unused) == 0 && path != nullptr) {
        AppendList(path);
        releasePath(path);
    } else {
        // The standard search: the program's folder, the folder of SetDllDirectory, the
        // system folders, the current folder (when no DLL folder is set), then PATH.
        retraced_ = true;
        WideBuffer folder;
        if (folder.Text() == nullptr) return;
        DWORD length = 0;
        if (win32::ModuleFileName(nullptr, folder)) {
            length = static_cast<DWORD>(lstrlenW(folder.Text()));
            while (length > 0 && folder.Text()[length - 1] != L'\\') --length;
            if (length > 0 && !Append(folder.Text(), length)) return;
        }
        length = GetDllDirectoryW(folder.Size(), folder.Text());
        const bool dllFolderSet = length > 0 && length < folder.Size();
        if (dllFolderSet && !Append(folder.Text(), length)) return;
        length = GetSystemDirectoryW(folder.Text(), folder.Size());
        if (length > 0 && length < folder.Size() && !Append(folder.Text(), length)) return;
        length = GetWindowsDirectoryW(folder.Text(), folder.Size() - 8);
        if (length > 0 && length < folder.Size() - 8) {
            std::memcpy(folder.Text() + length, L"\\System", 8 * sizeof(wchar_t));
            if (!Append(folder.Text(), length + 7) || !Append(folder.Text(), length)) return;
        }
        // A folder set with SetDllDirectory takes the current folder out of the search.
        if (!dllFolderSet && !Append(L".", 1)) return;
        length = GetEnvironmentVariableW(L"PATH", folder.Text(), folder.Size());
        if (length > 0 && length < folder.Size()) AppendList(folder.Text());
    }
    Name();
}

// Where each folder comes from. The loader's path runs in this order (each part may be
// absent): the program's folder; the SetDllDirectory folder or the AddDllDirectory folders;
// the system folder, the 16-bit system folder and the Windows folder; the current folder;
// PATH. A folder is named by the first part, not before the part of the folder before it,
// that it matches; PATH may name the system folders again.
void SearchFolders::Name() {
    enum Part { kProgram, kDllFolder, kAdded, kSystem, kSystem16, kWindows, kCurrent, kPath };
    static const char* const kOrigin[] = {
        "program folder", "SetDllDirectory folder", "AddDllDirectory folder", "system folder",
        "16-bit system folder", "Windows folder", "current folder", "PATH"};
    WideBuffer known[kPath];
    for (WideBuffer& each : known) {
        if (each.Text() == nullptr) return;
    }
    DWORD length = 0;
    if (win32::ModuleFileName(nullptr, known[kProgram])) {
        wchar_t* slash = nullptr;
        for (wchar_t* c = known[kProgram].Text(); *c != L'\0'; ++c) {
            if (*c == L'\\') slash = c;
        }
        if (slash != nullptr) *slash = L'\0';
    }
    length = GetDllDirectoryW(known[kDllFolder].Size(), known[kDllFolder].Text());
    if (length == 0 || length >= known[kDllFolder].Size()) known[kDllFolder].Text()[0] = L'\0';
    length = GetSystemDirectoryW(known[kSystem].Text(), known[kSystem].Size());
    if (length == 0 || length >= known[kSystem].Size()) known[kSystem].Text()[0] = L'\0';
    length = GetWindowsDirectoryW(known[kWindows].Text(), known[kWindows].Size() - 8);
    if (length > 0 && length < known[kWindows].Size() - 8) {
        std::memcpy(known[kSystem16].Text(), known[kWindows].Text(), length * sizeof(wchar_t));
        std::memcpy(known[kSystem16].Text() + length, L"\\System", 8 * sizeof(wchar_t));
    } else {
        known[kWindows].Text()[0] = L'\0';
    }
    length = GetCurrentDirectoryW(known[kCurrent].Size(), known[kCurrent].Text());
    if (length == 0 || length >= known[kCurrent].Size()) known[kCurrent].Text()[0] = L'\0';
    // Each made full and without a trailing separator, as the folders are.
    WideBuffer full;
    if (full.Text() == nullptr) return;
    for (WideBuffer& each : known) {
        if (each.Text()[0] == L'\0') continue;
        DWORD size = GetFullPathNameW(each.Text(), full.Size(), full.Text(), nullptr);
        if (size == 0 || size >= full.Size() || size >= each.Size()) continue;
        while (size > 3 && full.Text()[size - 1] == L'\\') --size;
        std::memcpy(each.Text(), full.Text(), size * sizeof(wchar_t));
        each.Text()[size] = L'\0';
    }
    int part = kProgram;
    for (std::size_t i = 0; i < count_; ++i) {
        int named = -1;
        for (int candidate = part; candidate < kPath && named < 0; ++candidate) {
            // The current folder comes only after the system folders.
            if (candidate == kCurrent && part < kSystem16) break;
            if (candidate != kAdded && known[candidate].Text()[0] != L'\0' &&
                win32::SamePath(Path(i), known[candidate].Text())) {
                named = candidate;
            }
        }
        // A folder that is none of the known ones: one added by the process before the
        // system folders, a PATH entry after them.
        if (named < 0) named = part <= kAdded ? kAdded : kPath;
        if (named == kProgram && i > 0) named = kAdded;  // the program folder comes first
        entries_[i].origin = kOrigin[named];
        part = named == kAdded ? kAdded : named + 1;
        if (named == kPath) part = kPath;
    }
}

// The file `fileName` in `folder`, into `path`; "" when it does not fit.
void PlaceIn(const wchar_t* folder, const char* fileName, WideBuffer& path) {
    const int length = lstrlenW(folder);
    const int room = static_cast<int>(path.Size());
    wchar_t* text = path.Text();
    text[0] = L'\0';
    if (length + 2 >= room) return;
    std::memcpy(text, folder, static_cast<std::size_t>(length) * sizeof(wchar_t));
    int written = length;
    if (length == 0 || folder[length - 1] != L'\\') text[written++] = L'\\';
    const int named = MultiByteToWideChar(CP_UTF8, 0, fileName, -1, text + written,
                                          room - written);
    if (named <= 0) text[0] = L'\0';
}

// The whole file, in a heap block the caller frees; null when it cannot be read.
unsigned char* ReadWhole(const wchar_t* path, DWORD& size) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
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

// Where the search for a DLL that a module imports ends. It is the module's own search: the
// loader passes over a place that holds nothing and a module of another architecture, and
// stops at anything else, also at a file it cannot use although a good copy lies further on
// (checked under Wine: a truncated DLL fails the import, "file probably truncated").
enum class ImportEnd { kNone, kModule, kUnusable };

// The place where the search for `fileName` in the folders ends, its path into `path`.
ImportEnd FindImportFile(const SearchFolders& folders, const char* fileName, WideBuffer& path,
                         SearchPlace& place) {
    for (std::size_t i = 0; i < folders.Count(); ++i) {
        PlaceIn(folders.Path(i), fileName, path);
        place.path[0] = '\0';
        Examine(path.Text(), place);
        if (place.content == PlaceContent::kModule) return ImportEnd::kModule;
        if (place.content != PlaceContent::kNothing &&
            place.content != PlaceContent::kWrongArchitecture) {
            return ImportEnd::kUnusable;
        }
    }
    return ImportEnd::kNone;
}

// Follows the import table of the module at `path` (and of its dependencies that are found)
// to the first DLL that is neither loaded nor found (kNone: out.missing and out.needs set) or
// whose search ends at a file the loader cannot use (kUnusable: out.file too, and `scratch`
// holds what is there); kModule when every DLL is found.
ImportEnd FindImportProblem(const SearchFolders& folders, const wchar_t* path, int depth,
                            SearchPlace& scratch, LoadExplanation& out) {
    DWORD size = 0;
    unsigned char* data = ReadWhole(path, size);
    if (data == nullptr) return ImportEnd::kModule;
    WideBuffer found;
    ImportEnd problem = ImportEnd::kModule;
    const DWORD nt = Word32(data, size, 0x3c);
    const unsigned count = Word16(data, size, nt + 6);
    const DWORD optional = nt + 24;
    const DWORD sections = optional + Word16(data, size, nt + 20);
    const bool plus = Word16(data, size, optional) == 0x20b;
    const DWORD imports = Word32(data, size, optional + (plus ? 112 : 96) + 8);
    DWORD at = imports != 0 ? OffsetOf(data, size, sections, count, imports) : 0;
    for (; found.Text() != nullptr && at != 0 && at + 20 <= size &&
           problem == ImportEnd::kModule;
         at += 20) {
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
        const ImportEnd end = FindImportFile(folders, dll, found, scratch);
        if (end != ImportEnd::kModule) {
            PutField(out.missing, "%s", dll);
            win32::ToUtf8(path, -1, out.needs, sizeof out.needs);
            if (end == ImportEnd::kUnusable) {
                win32::ToUtf8(found.Text(), -1, out.file, sizeof out.file);
            }
            problem = end;
        } else if (depth < kDeepestImport) {
            problem = FindImportProblem(folders, found.Text(), depth + 1, scratch, out);
        }
    }
    HeapFree(GetProcessHeap(), 0, data);
    return problem;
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

// The work of one explanation, on the heap: threads may explain at once, and a thread's
// stack may be small.
struct Work {
    SearchFolders folders;
    WideBuffer path;       // the place being examined
    WideBuffer stop;       // the file the loader stopped at
    WideBuffer other;      // the first module of another architecture
    SearchPlace place;       // what is at the file the loader stopped at
    SearchPlace otherPlace;  // what is at the first module of another architecture
    SearchPlace unlisted;    // a place past those the record lists, or a dependency's
};

}  // namespace

void ExplainLoadFailure(const char* fileName, LoadExplanation& out) {
    const DWORD code = GetLastError();
    ClearExplanation(out);
    SystemText(code, fileName, out.platformText, sizeof out.platformText);
    PutField(out.architecture, "%s", kOwnArchitecture);

    void* block = HeapAlloc(GetProcessHeap(), 0, sizeof(Work));
    Work* work = block != nullptr ? new (block) Work{} : nullptr;
    if (work == nullptr || work->path.Text() == nullptr || work->stop.Text() == nullptr ||
        work->other.Text() == nullptr) {
        // Without room no place is examined.
        out.kind = LoadFailureKind::kOther;
        PutField(out.cause, "the explanation found no memory to work in");
        if (work != nullptr) work->~Work();
        if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
        SetLastError(code);
        return;
    }
    // The search also serves the dependencies of a module named by its path.
    work->folders.Find(fileName);
    const bool givenPath = std::strpbrk(fileName, "\\/:") != nullptr;
    const std::size_t count = givenPath ? 1 : work->folders.Count();

    // The loader goes past places that hold nothing and modules of another architecture
    // (Wine does so, checked; accounts of Windows differ), and stops at anything else: the
    // module it takes, or a file it refuses. The places up to that one are listed while there
    // is room, the last slot kept for it; the others are counted.
    bool stopped = false, otherFound = false;
    for (std::size_t i = 0; i < count && !stopped; ++i) {
        SearchPlace& place = work->unlisted;
        if (givenPath) {
            place.origin = "the path given";
            const win32::WideFromUtf8 given(fileName);
            if (given.Text() != nullptr) lstrcpynW(work->path.Text(), given.Text(),
                                                   static_cast<int>(work->path.Size()));
        } else {
            place.origin = work->folders.Origin(i);
            PlaceIn(work->folders.Path(i), fileName, work->path);
        }
        win32::ToUtf8(work->path.Text(), -1, place.path, sizeof place.path);
        Examine(work->path.Text(), place);
        stopped = place.content != PlaceContent::kNothing &&
                  place.content != PlaceContent::kWrongArchitecture;
        if (out.placeCount + 1 < kMaxSearchPlaces ||
            (stopped && out.placeCount < kMaxSearchPlaces)) {
            out.places[out.placeCount++] = place;
        } else {
            ++out.placesLeftOut;
        }
        if (stopped) {
            lstrcpyW(work->stop.Text(), work->path.Text());
            work->place = place;
        } else if (place.content == PlaceContent::kWrongArchitecture && !otherFound) {
            lstrcpyW(work->other.Text(), work->path.Text());
            work->otherPlace = place;
            otherFound = true;
        }
    }

    // Without the loader's answer, a process that set its own DLL folders is searched
    // otherwise, and Windows has no call that lists the folders added with AddDllDirectory.
    if (!givenPath && work->folders.Retraced() && out.placeCount < kMaxSearchPlaces) {
        SearchPlace& note = out.places[out.placeCount++];
        note.origin = "AddDllDirectory folders";
        note.content = PlaceContent::kNothing;
        PutField(note.path, "(not listed)");
        PutField(note.detail, "not examined: if the process set its own DLL folders "
                 "(SetDefaultDllDirectories), the loader searched those instead, and this "
                 "system cannot list them");
    }
    const SearchPlace& found = work->place;
    if (!stopped && otherFound) {
        win32::ToUtf8(work->other.Text(), -1, out.file, sizeof out.file);
        FromPlaceContent(work->otherPlace, out);
    } else if (!stopped) {
        out.kind = LoadFailureKind::kNotFound;
        PutField(out.cause, "no file of that name in any place searched");
    } else if (found.content != PlaceContent::kModule) {
        win32::ToUtf8(work->stop.Text(), -1, out.file, sizeof out.file);
        FromPlaceContent(found, out);
    } else {
        win32::ToUtf8(work->stop.Text(), -1, out.file, sizeof out.file);
        if (code == ERROR_PROC_NOT_FOUND) {
            out.kind = LoadFailureKind::kMissingFunction;
            PutField(out.missing, "a function");
            PutField(out.cause, "it imports a function that one of its DLLs does not have");
        } else if (code == ERROR_DLL_INIT_FAILED) {
            out.kind = LoadFailureKind::kInitFailed;
            PutField(out.cause, "its start-up (DllMain) refused to load");
        } else {
            // Wine fails the load of a module whose DLL it cannot use with error 126, as for
            // one not found; error 193 (not a valid image) is looked into the same way.
            const ImportEnd problem =
                code == ERROR_MOD_NOT_FOUND || code == ERROR_BAD_EXE_FORMAT
                    ? FindImportProblem(work->folders, work->stop.Text(), 1, work->unlisted, out)
                    : ImportEnd::kModule;
            if (problem == ImportEnd::kNone && code == ERROR_MOD_NOT_FOUND) {
                out.kind = LoadFailureKind::kMissingDependency;
                PutField(out.cause, "%s needs %s, which is not found", out.needs, out.missing);
            } else if (problem == ImportEnd::kUnusable) {
                // The file named is the DLL that failed the import, with what is wrong with it.
                const SearchPlace& library = work->unlisted;
                FromPlaceContent(library, out);
                PutField(out.cause, "%s needs %s: %s", out.needs, out.missing,
                         library.content == PlaceContent::kDirectory ? "a directory, not a module"
                                                                     : library.detail);
            } else {
                out.missing[0] = out.needs[0] = '\0';
                out.kind = LoadFailureKind::kOther;
                PutField(out.cause, "the loader refused it");
            }
        }
    }
    work->~Work();
    HeapFree(GetProcessHeap(), 0, block);
    SetLastError(code);
}

}  // namespace ztdev::platform
