#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>

#include "ztdev_api.h"

namespace ztdevinfo {
namespace {

std::string LastErrorText() {
    const DWORD code = GetLastError();
    char text[512] = {0};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                   text, sizeof text, nullptr);
    std::string result(text);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
    if (result.empty()) result = "error " + std::to_string(code);
    return result;
}

}  // namespace

std::string ProgramDirectory() {
    char path[MAX_PATH] = {0};
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    if (length == 0 || length >= sizeof path) return {};
    return FolderOf(path);
}

const char* ModuleDirPlacement() {
    return "                    DIR is set with SetDllDirectory, so it is searched after the\n"
           "                    program's own folder (a module there shadows DIR) and before\n"
           "                    the system folders and PATH; the current folder is then not\n"
           "                    searched\n";
}

std::string AbsoluteFolder(const std::string& folder) {
    char absolute[MAX_PATH] = {0};
    const DWORD length = GetFullPathNameA(folder.c_str(), sizeof absolute, absolute, nullptr);
    if (length == 0 || length >= sizeof absolute) return {};
    const DWORD attributes = GetFileAttributesA(absolute);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return {};
    }
    std::string result(absolute);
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
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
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
    char current[MAX_PATH] = {0};
    const DWORD length = GetCurrentDirectoryA(sizeof current, current);
    if (length == 0 || length >= sizeof current) return false;
    const std::string folder = AbsoluteFolder(FolderOf(path));
    return !folder.empty() && _stricmp(folder.c_str(), AbsoluteFolder(current).c_str()) == 0 &&
           _stricmp(folder.c_str(), AbsoluteFolder(ProgramDirectory()).c_str()) != 0;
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
    HMODULE library = LoadLibraryA(name.c_str());
    if (library == nullptr) {
        error = name + ": " + LastErrorText();
        return nullptr;
    }
    char file[MAX_PATH] = {0};
    if (GetModuleFileNameA(library, file, sizeof file) != 0) path = file;
    return library;
}

bool UseModuleDirectory(const std::string& dir, char**, std::string& error) {
    const DWORD attributes = GetFileAttributesA(dir.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        error = "module folder " + dir + ": not found";
        return false;
    }
    // An absolute folder, so that later changes of the current folder do not move it.
    char absolute[MAX_PATH] = {0};
    const DWORD length = GetFullPathNameA(dir.c_str(), sizeof absolute, absolute, nullptr);
    if (length == 0 || length >= sizeof absolute) {
        error = "module folder " + dir + ": " + LastErrorText();
        return false;
    }
    if (!SetDllDirectoryA(absolute)) {
        error = "module folder " + dir + ": " + LastErrorText();
        return false;
    }
    return true;
}

}  // namespace ztdevinfo
