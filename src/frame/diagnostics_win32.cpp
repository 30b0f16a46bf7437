// Diagnostics services on Windows: settings from the process environment, the trace
// destination (standard error or an appended file, and the debugger), the loader's error code
// with the system's text for a failed load, and the file name of a loaded module.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "frame/platform.h"

namespace ztdev::platform {
namespace {

HANDLE gTraceFile = INVALID_HANDLE_VALUE;

void WriteAll(HANDLE handle, const char* text, std::size_t length) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(handle, text, static_cast<DWORD>(length), &written, nullptr);
}

// A hint for the load failures that every user meets, or null.
const char* LoadFailureHint(DWORD code) {
    switch (code) {
        case ERROR_MOD_NOT_FOUND:  // 126
            return "the module or one of its dependencies was not found";
        case ERROR_BAD_EXE_FORMAT:  // 193
            return "not a valid module for this process, e.g. a 32-bit driver in a 64-bit "
                   "application";
        default:
            return nullptr;
    }
}

// The system's text for an error code, without its trailing line break; "" when it has none.
std::size_t SystemText(DWORD code, char* out, std::size_t size) {
    if (size == 0) return 0;
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, out, static_cast<DWORD>(size), nullptr);
    if (length >= size) length = 0;
    while (length > 0 && (out[length - 1] == '\n' || out[length - 1] == '\r' ||
                          out[length - 1] == ' ')) {
        --length;
    }
    out[length] = '\0';
    return length;
}

}  // namespace

long ReadSetting(const char* name, char* out, std::size_t size) {
    if (size == 0) return -1;
    out[0] = '\0';
    const DWORD saved = GetLastError();
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableA(name, out, static_cast<DWORD>(size));
    // 0: unset, or set to the empty string. At least `size`: too long, reported with the
    // length it needs (terminator included) and an empty value.
    long result = static_cast<long>(length);
    if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) result = -1;
    if (length >= size) out[0] = '\0';
    SetLastError(saved);
    return result;
}

unsigned long ProcessId() { return GetCurrentProcessId(); }

bool OpenTraceFile(const char* path, char* reason, std::size_t size) {
    HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        SystemText(GetLastError(), reason, size);
        return false;
    }
    CloseTraceFile();
    gTraceFile = file;
    return true;
}

void CloseTraceFile() {
    if (gTraceFile != INVALID_HANDLE_VALUE) CloseHandle(gTraceFile);
    gTraceFile = INVALID_HANDLE_VALUE;
}

void WriteTraceLine(const char* line, std::size_t length) {
    WriteAll(gTraceFile != INVALID_HANDLE_VALUE ? gTraceFile : GetStdHandle(STD_ERROR_HANDLE),
             line, length);
    // Lines are terminated strings: GUI applications have no console, a debugger shows these.
    OutputDebugStringA(line);
}

void WriteStandardError(const char* line, std::size_t length) {
    WriteAll(GetStdHandle(STD_ERROR_HANDLE), line, length);
}

std::size_t DescribeLoadFailure(char* out, std::size_t size) {
    if (size == 0) return 0;
    const DWORD code = GetLastError();
    char text[256];
    const std::size_t length = SystemText(code, text, sizeof text);
    const char* hint = LoadFailureHint(code);
    const int written =
        std::snprintf(out, size, "error %lu%s%s%s%s", static_cast<unsigned long>(code),
                      length > 0 ? ": " : "", text, hint != nullptr ? " -- " : "",
                      hint != nullptr ? hint : "");
    // The application may read the error code after the call: it is left as the load set it.
    SetLastError(code);
    if (written < 0) return 0;
    return static_cast<std::size_t>(written) < size ? static_cast<std::size_t>(written) : size - 1;
}

std::size_t ModulePath(ModuleHandle module, char* out, std::size_t size) {
    if (size == 0) return 0;
    const DWORD saved = GetLastError();
    const DWORD length =
        GetModuleFileNameA(static_cast<HMODULE>(module), out, static_cast<DWORD>(size));
    SetLastError(saved);
    if (length == 0 || length >= size) {
        out[0] = '\0';
        return 0;
    }
    return length;
}

}  // namespace ztdev::platform
