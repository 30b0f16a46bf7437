// The files of this library and of the program, as full paths, on Windows. The thread's last
// error is left as the caller had it.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/platform.h"

namespace ztdev::platform {
namespace {

std::size_t FileOf(HMODULE module, char* out, std::size_t size) {
    if (size == 0) return 0;
    const DWORD length = GetModuleFileNameA(module, out, static_cast<DWORD>(size));
    if (length == 0 || length >= size) {
        out[0] = '\0';
        return 0;
    }
    return length;
}

}  // namespace

std::size_t LibraryPath(char* out, std::size_t size) {
    const DWORD saved = GetLastError();
    HMODULE self = nullptr;
    std::size_t length = 0;
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&LibraryPath), &self)) {
        length = FileOf(self, out, size);
    }
    SetLastError(saved);
    return length;
}

std::size_t ProgramPath(char* out, std::size_t size) {
    const DWORD saved = GetLastError();
    const std::size_t length = FileOf(nullptr, out, size);
    SetLastError(saved);
    return length;
}

}  // namespace ztdev::platform
