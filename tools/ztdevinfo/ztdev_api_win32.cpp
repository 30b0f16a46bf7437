// ztdevinfo's platform half on Windows. Paths are UTF-8 strings here, as everywhere in the
// program, and go to the system as wide characters, so that a folder in any language works
// whatever the code page.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>

#include "platform/win32/wide_text.h"
#include "ztdev_api.h"

namespace ztdevinfo {

// In program_start_win32.cpp.
std::string Utf8(const wchar_t* text);
std::wstring Wide(const std::string& text);

namespace {

using ztdev::platform::win32::kLongestPath;

std::string LastErrorText() {
    const DWORD code = GetLastError();
    wchar_t text[512] = {0};
    ztdev::platform::win32::SystemMessage(code, text, 512);
    std::string result = Utf8(text);
    if (result.empty()) result = "error " + std::to_string(code);
    return result;
}

// The full form of `path`, or empty when it has none.
std::wstring FullPath(const std::wstring& path) {
    std::wstring full(kLongestPath, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), kLongestPath, &full[0], nullptr);
    if (length == 0 || length >= kLongestPath) return {};
    full.resize(length);
    return full;
}

std::string ModuleFile(HMODULE module) {
    std::wstring path(kLongestPath, L'\0');
    const DWORD length = GetModuleFileNameW(module, &path[0], kLongestPath);
    if (length == 0 || length >= kLongestPath) return {};
    path.resize(length);
    return Utf8(path.c_str());
}

}  // namespace

std::string ProgramDirectory() {
    const std::string path = ModuleFile(nullptr);
    return path.empty() ? path : FolderOf(path);
}

const char* ModuleDirPlacement() {
    return "                    DIR is set with SetDllDirectory, so it is searched after the\n"
           "                    program's own folder (a module there shadows DIR) and before\n"
           "                    the system folders and PATH; the current folder is then not\n"
           "                    searched\n";
}

std::string AbsoluteFolder(const std::string& folder) {
    const std::wstring absolute = FullPath(Wide(folder));
    if (absolute.empty()) return {};
    const DWORD attributes = GetFileAttributesW(absolute.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return {};
    }
    std::string result = Utf8(absolute.c_str());
    for (char& c : result) {
        if (c == '/') c = '\\';
    }
    while (result.size() > 3 && result.back() == '\\') result.pop_back();
    return result;
}

std::string FolderOf(const std::string& path) {
    const std::string::size_type slash = path.find_last_of("\\/");
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string InFolder(const std::string& folder, const std::string& name) {
    return folder + "\\" + name;
}

bool FileExists(const std::string& path) {
    return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string KitFolder() {
    const std::string program = ProgramDirectory();
    if (program.empty()) return {};
    // Installed: <prefix>\bin\ztdevinfo.exe and <prefix>\ZTDEVINFO_KIT_DIR; built: bin\ and
    // sim\.
    for (const char* relative : {"\\..\\" ZTDEVINFO_KIT_DIR, "\\..\\sim"}) {
        const std::string kit = AbsoluteFolder(program + relative);
        if (!kit.empty() && FileExists(kit + "\\ZT1Ad32.dll")) return kit;
    }
    return {};
}

bool FromCurrentFolder(const std::string& path) {
    const std::wstring folder = Wide(AbsoluteFolder(FolderOf(path)));
    const std::wstring current = Wide(AbsoluteFolder("."));
    const std::wstring program = Wide(AbsoluteFolder(ProgramDirectory()));
    return !folder.empty() && ztdev::platform::win32::SamePath(folder.c_str(), current.c_str()) &&
           !ztdev::platform::win32::SamePath(folder.c_str(), program.c_str());
}

void* LookupFunction(void* library, const char* name) {
    FARPROC address = GetProcAddress(static_cast<HMODULE>(library), name);
    void* result;
    static_assert(sizeof(result) == sizeof(address), "function and data pointers differ");
    std::memcpy(&result, &address, sizeof result);
    return result;
}

void* LoadModuleByName(const char* fileName) { return LoadLibraryA(fileName); }

void ReleaseModule(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }

void* OpenLibrary(const std::string& explicitPath, std::string& path, std::string& error) {
    // A bare name is looked for in this program's folder first.
    const std::string name = explicitPath.empty() ? "ztdev.dll" : explicitPath;
    HMODULE library = LoadLibraryW(Wide(name).c_str());
    if (library == nullptr) {
        error = name + ": " + LastErrorText();
        return nullptr;
    }
    path = ModuleFile(library);
    return library;
}

bool UseModuleDirectory(const std::string& dir, char**, std::string& error) {
    const std::wstring wide = Wide(dir);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = "module folder " + dir + ": not found";
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        error = "module folder " + dir + ": not a folder";
        return false;
    }
    // An absolute folder, so that later changes of the current folder do not move it.
    const std::wstring absolute = FullPath(wide);
    if (absolute.empty()) {
        error = "module folder " + dir + ": " + LastErrorText();
        return false;
    }
    if (!SetDllDirectoryW(absolute.c_str())) {
        error = "module folder " + dir + ": " + LastErrorText();
        return false;
    }
    return true;
}

}  // namespace ztdevinfo
