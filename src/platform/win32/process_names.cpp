// The files of this library and of the program, as full paths in UTF-8, on Windows. The
// thread's last error is left as the caller had it.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/platform.h"
#include "platform/win32/wide_text.h"

namespace ztdev::platform {

std::size_t LibraryPath(char* out, std::size_t size) {
    const DWORD saved = GetLastError();
    HMODULE self = nullptr;
    std::size_t length = 0;
    if (size > 0) out[0] = '\0';
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&LibraryPath), &self)) {
        length = win32::ModuleFileUtf8(self, out, size);
    }
    SetLastError(saved);
    return length;
}

std::size_t ProgramPath(char* out, std::size_t size) {
    const DWORD saved = GetLastError();
    const std::size_t length = win32::ModuleFileUtf8(nullptr, out, size);
    SetLastError(saved);
    return length;
}

}  // namespace ztdev::platform
