// Diagnostics services on Windows: settings from the process environment, the trace
// destination (standard error or an appended file, and the debugger), and the file name of a
// loaded module; text in UTF-8, asked of the system in wide characters. None of them changes
// the thread's last error: the application may read it after a call.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/win32/wide_text.h"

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

// A console shows wide characters: the line goes there through WriteConsoleW, since UTF-8
// bytes written to it would be read in the console's code page. False when `handle` is not a
// console, or the line could not be converted.
bool WriteConsoleLine(HANDLE handle, const char* text, std::size_t length) {
    DWORD mode = 0;
    if (!GetConsoleMode(handle, &mode)) return false;
    const win32::WideFromUtf8 wide(text, static_cast<int>(length));
    if (wide.Text() == nullptr) return false;
    DWORD written = 0;
    WriteConsoleW(handle, wide.Text(), static_cast<DWORD>(wide.Length()), &written, nullptr);
    return true;
}

void WriteLine(HANDLE handle, LONG volatile& lineOpen, const char* text, std::size_t length) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
    AcquireSRWLockExclusive(&gWriteLock);
    if (WriteConsoleLine(handle, text, length)) {
        InterlockedExchange(&lineOpen, 0);
    } else {
        WriteLineUnlocked(handle, lineOpen, text, length);
    }
    ReleaseSRWLockExclusive(&gWriteLock);
}

// Why the open handle is not taken as the trace destination, or null when it is: a file on
// disk that this open created, or one with no other name; the console; the null device. A
// pipe could block the application on its reader; another device is no place for a trace;
// a file linked under another name would receive the trace where someone else decides.
const char* Refusal(HANDLE file, const wchar_t* path, bool created) {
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
            wchar_t full[MAX_PATH];
            const DWORD length = GetFullPathNameW(path, MAX_PATH, full, nullptr);
            if (length > 0 && length < MAX_PATH && win32::SamePath(full, L"\\\\.\\nul")) {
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
    wchar_t text[512];
    const DWORD length = win32::SystemMessage(code, text, 512);
    return win32::ToUtf8(text, static_cast<int>(length), out, size);
}

}  // namespace

long ReadSetting(const char* name, char* out, std::size_t size) {
    if (size == 0) return -1;
    out[0] = '\0';
    const DWORD saved = GetLastError();
    // The names are ASCII; the value is asked for in wide characters, so that a path that
    // the code page cannot represent comes through, and given in UTF-8.
    wchar_t wideName[64];
    const int named = MultiByteToWideChar(CP_UTF8, 0, name, -1, wideName, 64);
    win32::WideBuffer value;
    SetLastError(ERROR_SUCCESS);
    const DWORD length = named > 0 && value.Text() != nullptr
                             ? GetEnvironmentVariableW(wideName, value.Text(), value.Size())
                             : 0;
    // 0: unset, or set to the empty string.
    long result = 0;
    if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) result = -1;
    if (length > 0 && length < value.Size()) {
        const int needed = WideCharToMultiByte(CP_UTF8, 0, value.Text(), -1, nullptr, 0,
                                               nullptr, nullptr);
        // At least `size`: too long, reported with the length it needs (terminator
        // included) and an empty value.
        if (needed > 0 && static_cast<std::size_t>(needed) <= size) {
            result = static_cast<long>(win32::ToUtf8(value.Text(), -1, out, size));
        } else {
            result = needed;
        }
    }
    SetLastError(saved);
    return result;
}

unsigned long ProcessId() { return GetCurrentProcessId(); }

unsigned long ThreadId() { return GetCurrentThreadId(); }

bool OpenTraceFile(const char* utf8Path, char* reason, std::size_t size) {
    const KeptLastError kept;
    const win32::WideFromUtf8 widePath(utf8Path);
    const wchar_t* path = widePath.Text();
    if (path == nullptr) {
        std::snprintf(reason, size, "the path is not valid UTF-8");
        return false;
    }
    // Created here, or an existing file; retried should it vanish or appear in between.
    HANDLE file = INVALID_HANDLE_VALUE;
    bool created = false;
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
    for (int attempt = 0; file == INVALID_HANDLE_VALUE && attempt < 3; ++attempt) {
        file = CreateFileW(path, FILE_APPEND_DATA, kShare, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        created = file != INVALID_HANDLE_VALUE;
        if (!created && GetLastError() == ERROR_FILE_EXISTS) {
            file = CreateFileW(path, FILE_APPEND_DATA, kShare, nullptr, OPEN_EXISTING,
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
    // GUI applications have no console: a debugger shows these, in the same characters.
    const win32::WideFromUtf8 wide(line, static_cast<int>(length));
    if (wide.Text() != nullptr) {
        OutputDebugStringW(wide.Text());
    } else {
        OutputDebugStringA(line);
    }
}

void WriteStandardError(const char* line, std::size_t length) {
    const KeptLastError kept;
    WriteLine(GetStdHandle(STD_ERROR_HANDLE), gStandardErrorLineOpen, line, length);
}

std::size_t ModulePath(ModuleHandle module, char* out, std::size_t size) {
    if (size == 0) return 0;
    const DWORD saved = GetLastError();
    const std::size_t length = win32::ModuleFileUtf8(static_cast<HMODULE>(module), out, size);
    SetLastError(saved);
    return length;
}

}  // namespace ztdev::platform
