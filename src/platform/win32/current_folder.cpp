// Planted modules on Windows: the ordinary search tries the current directory after the
// program's folder and the system folders, and before PATH. A module whose file lies in the
// current directory, when that is not the program's folder, came from there.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstddef>

#include "platform/platform.h"

namespace ztdev::platform {
namespace {

constexpr DWORD kPathBytes = 4096;

// `path` made full and without a trailing separator; false when that cannot be done.
bool Folder(const char* path, char (&out)[kPathBytes]) {
    const DWORD length = GetFullPathNameA(path, kPathBytes, out, nullptr);
    if (length == 0 || length >= kPathBytes) return false;
    DWORD end = length;
    while (end > 3 && (out[end - 1] == '\\' || out[end - 1] == '/')) --end;  // "C:\" stays
    out[end] = '\0';
    return true;
}

// The folder of a loaded module's file (null: the program).
bool ModuleFolder(HMODULE module, char (&out)[kPathBytes]) {
    char file[kPathBytes];
    const DWORD length = GetModuleFileNameA(module, file, kPathBytes);
    if (length == 0 || length >= kPathBytes) return false;
    DWORD end = length;
    while (end > 0 && file[end - 1] != '\\' && file[end - 1] != '/') --end;
    if (end == 0) return false;
    file[end] = '\0';
    return Folder(file, out);
}

// File names on Windows compare without regard to case.
bool SameFolder(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        if (x == '/') x = '\\';
        if (y == '/') y = '\\';
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
        if (x == '\0') return true;
    }
}

}  // namespace

bool LoadedFromCurrentFolder(ModuleHandle module) {
    const DWORD saved = GetLastError();
    char moduleFolder[kPathBytes], programFolder[kPathBytes], current[kPathBytes];
    const bool planted = ModuleFolder(static_cast<HMODULE>(module), moduleFolder) &&
                         ModuleFolder(nullptr, programFolder) && Folder(".", current) &&
                         SameFolder(moduleFolder, current) &&
                         !SameFolder(programFolder, current);
    SetLastError(saved);
    return planted;
}

}  // namespace ztdev::platform
