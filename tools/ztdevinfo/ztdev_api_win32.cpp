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
