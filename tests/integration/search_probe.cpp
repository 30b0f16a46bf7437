// A Windows program for the search comparison: sets up the module search as asked, then opens
// one driver type on a thread with a 32 KiB stack, so that the library explains a failed load
// there, and writes "stack used: N" on standard output: the bytes of that thread's stack that
// the open touched (Wine gives a thread at least its default stack whatever it asks for, so
// the use is measured: the stack below the thread's frame is filled with a pattern first).
// The trace and Wine's loader output come out on standard error.
//
//   ztdev_search_probe [--dll-dir DIR] [--add-dir DIR]... [--cwd DIR] TYPE
//
// --dll-dir sets DIR with SetDllDirectoryW; --add-dir turns on the default folders
// (SetDefaultDllDirectories with LOAD_LIBRARY_SEARCH_DEFAULT_DIRS) and adds DIR with
// AddDllDirectory; --cwd makes DIR the current folder. Exit status: the negated status of the
// open; 98 when the search cannot be set up; 99 for a wrong command line.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <cwchar>

#include "ztdev.h"

namespace {

// The stack of the thread that opens the driver: small, so that the explanation's stack use
// is checked with it.
constexpr SIZE_T kStackBytes = 32 * 1024;
// The part below the thread's first frame that is filled and looked at afterwards.
constexpr SIZE_T kPaintedBytes = 28 * 1024;
constexpr unsigned char kPattern = 0xcd;

volatile unsigned char* gPaintTop = nullptr;
SIZE_T gStackUsed = 0;

__attribute__((noinline)) void Paint() {
    gPaintTop = reinterpret_cast<volatile unsigned char*>(
        reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) - 256);
    for (SIZE_T i = 0; i < kPaintedBytes; ++i) gPaintTop[-static_cast<std::ptrdiff_t>(i)] = kPattern;
}

__attribute__((noinline)) void Measure() {
    SIZE_T untouched = 0;
    while (untouched < kPaintedBytes &&
           gPaintTop[-static_cast<std::ptrdiff_t>(kPaintedBytes - 1 - untouched)] == kPattern) {
        ++untouched;
    }
    gStackUsed = kPaintedBytes - untouched;
}

__attribute__((noinline)) int32_t Open(int32_t type) {
    const int32_t status = ZTDevOpenDriver(type);
    if (status == ZT_OK) ZTDevCloseDriver(type);
    return status;
}

DWORD WINAPI OpenDriver(void* type) {
    Paint();
    const int32_t status = Open(*static_cast<int32_t*>(type));
    Measure();
    return static_cast<DWORD>(-status);
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc < 2) return 99;
    for (int i = 1; i + 1 < argc; i += 2) {
        const wchar_t* option = argv[i];
        const wchar_t* dir = argv[i + 1];
        bool done = false;
        if (std::wcscmp(option, L"--dll-dir") == 0) {
            done = SetDllDirectoryW(dir) != 0;
        } else if (std::wcscmp(option, L"--add-dir") == 0) {
            done = SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS) &&
                   AddDllDirectory(dir) != nullptr;
        } else if (std::wcscmp(option, L"--cwd") == 0) {
            done = SetCurrentDirectoryW(dir) != 0;
        } else {
            return 99;
        }
        if (!done) return 98;
    }
    if (argc % 2 != 0) return 99;
    int32_t type = static_cast<int32_t>(std::wcstol(argv[argc - 1], nullptr, 10));
    HANDLE thread = CreateThread(nullptr, kStackBytes, OpenDriver, &type,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) return 98;
    WaitForSingleObject(thread, INFINITE);
    DWORD status = 98;
    GetExitCodeThread(thread, &status);
    std::printf("stack used: %lu\n", static_cast<unsigned long>(gStackUsed));
    return static_cast<int>(status);
}
