// Diagnostics services on Windows: settings from the process environment, the trace
// destination (standard error or an appended file, and the debugger), and the file name of a
// loaded module. None of them
// changes the thread's last error: the application may read it after a call.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace ztdev::platform {
namespace {

HANDLE gTraceFile = INVALID_HANDLE_VALUE;

// Whether a write to a destination ended part way through a line; the next write there then
// starts with a line break, so that it begins a line of its own.
LONG volatile gTraceFileLineOpen = 0;
LONG volatile gStandardErrorLineOpen = 0;

// The process's lines go out one at a time. Windows appends each write whole, but Wine writes
// an appending handle at the end it last saw, so two threads' lines could overlap there.
SRWLOCK gWriteLock = SRWLOCK_INIT;

// The thread's last error as it was, given back when the scope ends.
class KeptLastError {
public:
    KeptLastError() : saved_(GetLastError()) {}
    ~KeptLastError() { SetLastError(saved_); }
    KeptLastError(const KeptLastError&) = delete;
    KeptLastError& operator=(const KeptLastError&) = delete;

private:
    DWORD saved_;
};

// One WriteFile for the line (and the line break a cut line before it still needs), so that
// lines of several threads or processes appending to one file do not interleave. A line that
// went out only in part is ended with a line break, now or before the next line.
void WriteLineUnlocked(HANDLE handle, LONG volatile& lineOpen, const char* text,
                       std::size_t length) {
    const bool breakFirst = InterlockedCompareExchange(&lineOpen, 0, 0) != 0;
    char line[4096];
    const char* out = text;
    std::size_t total = length;
    if (breakFirst && length < sizeof line) {
        line[0] = '\n';
        std::memcpy(line + 1, text, length);
        out = line;
        total = length + 1;
    }
    DWORD written = 0;
    if (!WriteFile(handle, out, static_cast<DWORD>(total), &written, nullptr) || written == 0) {
        return;  // nothing went out: this line is lost whole, not cut
    }
    const std::size_t ofLine = written - (out == line ? 1 : 0);
    if (written == total || ofLine == 0) {
        InterlockedExchange(&lineOpen, 0);
        return;
    }
    DWORD ended = 0;
    const bool whole = WriteFile(handle, "\n", 1, &ended, nullptr) && ended == 1;
    InterlockedExchange(&lineOpen, whole ? 0 : 1);
}

void WriteLine(HANDLE handle, LONG volatile& lineOpen, const char* text, std::size_t length) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
    AcquireSRWLockExclusive(&gWriteLock);
    WriteLineUnlocked(handle, lineOpen, text, length);
    ReleaseSRWLockExclusive(&gWriteLock);
}

// Why the open handle is not taken as the trace destination, or null when it is: a file on
// disk that this open created, or one with no other name; the console; the null device. A
// pipe could block the application on its reader; another device is no place for a trace;
// a file linked under another name would receive the trace where someone else decides.
const char* Refusal(HANDLE file, const char* path, bool created) {
    switch (GetFileType(file)) {
        case FILE_TYPE_DISK: {
            BY_HANDLE_FILE_INFORMATION information;
            if (!GetFileInformationByHandle(file, &information)) return "it cannot be examined";
            if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return "a folder";
            if (!created && information.nNumberOfLinks != 1) return "it has other hard links";
            return nullptr;
        }
        case FILE_TYPE_CHAR: {
            DWORD mode = 0;
            if (GetConsoleMode(file, &mode)) return nullptr;
            char full[MAX_PATH];
            const DWORD length = GetFullPathNameA(path, sizeof full, full, nullptr);
            if (length > 0 && length < sizeof full && lstrcmpiA(full, "\\\\.\\nul") == 0) {
                return nullptr;
            }
            return "a device other than the console or the null device";
        }
        default:
            return "not a file on disk";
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

unsigned long ThreadId() { return GetCurrentThreadId(); }

bool OpenTraceFile(const char* path, char* reason, std::size_t size) {
    const KeptLastError kept;
    // Created here, or an existing file; retried should it vanish or appear in between.
    HANDLE file = INVALID_HANDLE_VALUE;
    bool created = false;
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
    for (int attempt = 0; file == INVALID_HANDLE_VALUE && attempt < 3; ++attempt) {
        file = CreateFileA(path, FILE_APPEND_DATA, kShare, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        created = file != INVALID_HANDLE_VALUE;
        if (!created && GetLastError() == ERROR_FILE_EXISTS) {
            file = CreateFileA(path, FILE_APPEND_DATA, kShare, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        }
        const DWORD error = GetLastError();
        if (file == INVALID_HANDLE_VALUE && error != ERROR_FILE_EXISTS &&
            error != ERROR_FILE_NOT_FOUND) {
            break;
        }
    }
    if (file == INVALID_HANDLE_VALUE) {
        SystemText(GetLastError(), reason, size);
        return false;
    }
    if (const char* refusal = Refusal(file, path, created)) {
        CloseHandle(file);
        std::snprintf(reason, size, "%s", refusal);
        return false;
    }
    CloseTraceFile();
    gTraceFile = file;
    return true;
}

void CloseTraceFile() {
    const KeptLastError kept;
    if (gTraceFile != INVALID_HANDLE_VALUE) CloseHandle(gTraceFile);
    gTraceFile = INVALID_HANDLE_VALUE;
    InterlockedExchange(&gTraceFileLineOpen, 0);
}

void WriteTraceLine(const char* line, std::size_t length) {
    const KeptLastError kept;
    if (gTraceFile != INVALID_HANDLE_VALUE) {
        WriteLine(gTraceFile, gTraceFileLineOpen, line, length);
    } else {
        WriteLine(GetStdHandle(STD_ERROR_HANDLE), gStandardErrorLineOpen, line, length);
    }
    // Lines are terminated strings: GUI applications have no console, a debugger shows these.
    OutputDebugStringA(line);
}

void WriteStandardError(const char* line, std::size_t length) {
    const KeptLastError kept;
    WriteLine(GetStdHandle(STD_ERROR_HANDLE), gStandardErrorLineOpen, line, length);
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
