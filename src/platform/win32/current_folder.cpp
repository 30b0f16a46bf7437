// Planted modules on Windows: the ordinary search tries the current directory after the
// program's folder and the system folders, and before PATH. A module whose file lies in the
// current directory, when that is not the program's folder, came from there.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/platform.h"
#include "platform/win32/wide_text.h"

namespace ztdev::platform {
namespace {

using win32::WideBuffer;

// `path` made full and without a trailing separator; false when that cannot be done.
bool Folder(const wchar_t* path, WideBuffer& out) {
    if (out.Text() == nullptr) return false;
    const DWORD length = GetFullPathNameW(path, out.Size(), out.Text(), nullptr);
    if (length == 0 || length >= out.Size()) return false;
    DWORD end = length;
    while (end > 3 && (out.Text()[end - 1] == L'\\' || out.Text()[end - 1] == L'/')) --end;
    out.Text()[end] = L'\0';  // "C:\" stays
    return true;
}

// The folder of a loaded module's file (null: the program).
bool ModuleFolder(HMODULE module, WideBuffer& out) {
    WideBuffer file;
    if (!win32::ModuleFileName(module, file)) return false;
    wchar_t* text = file.Text();
    DWORD end = static_cast<DWORD>(lstrlenW(text));
    while (end > 0 && text[end - 1] != L'\\' && text[end - 1] != L'/') --end;
    if (end == 0) return false;
    text[end] = L'\0';
    return Folder(text, out);
}

}  // namespace

bool LoadedFromCurrentFolder(ModuleHandle module) {
    const DWORD saved = GetLastError();
    WideBuffer moduleFolder, programFolder, current;
    const bool planted = ModuleFolder(static_cast<HMODULE>(module), moduleFolder) &&
                         ModuleFolder(nullptr, programFolder) && Folder(L".", current) &&
                         win32::SamePath(moduleFolder.Text(), current.Text()) &&
                         !win32::SamePath(programFolder.Text(), current.Text());
    SetLastError(saved);
    return planted;
}

}  // namespace ztdev::platform
