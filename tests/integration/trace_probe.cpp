// A program that makes one library call for the trace tests and writes nothing itself, so that
// everything on its standard output and error comes from the library.
//
//   ztdev_trace_probe driver TYPE   counts and opens the driver of TYPE (closed again)
//   ztdev_trace_probe service       hands a block to ZTDevAllocDynamicMem
//   ztdev_trace_probe fork TYPE     opens the driver of TYPE, then again in a forked child
//                                   (Linux; the child's status is the probe's)
//   ztdev_trace_probe again TYPE    opens the driver of TYPE, writes "waiting" and opens it
//                                   again once a line comes on standard input
//
// Exit status: the negated status of the open or of the service call; 99 for a wrong command
// line. On Windows the module set folder comes from ZTDEV_FIXTURE_DIR and is set with
// SetDllDirectoryW, or with SetDllDirectoryA (the value in the code page) when
// ZTDEV_FIXTURE_API is "ansi".
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "ztdev.h"

int main(int argc, char** argv) {
#if defined(_WIN32)
    const char* api = std::getenv("ZTDEV_FIXTURE_API");
    if (api != nullptr && std::strcmp(api, "ansi") == 0) {
        if (const char* dir = std::getenv("ZTDEV_FIXTURE_DIR")) SetDllDirectoryA(dir);
    } else if (const wchar_t* dir = _wgetenv(L"ZTDEV_FIXTURE_DIR")) {
        SetDllDirectoryW(dir);
    }
#endif
    if (argc == 3 && std::strcmp(argv[1], "driver") == 0) {
        const int32_t type = std::atoi(argv[2]);
        int32_t count = 0;
        ZTDevGetCardNumber(type, &count);
        const int32_t status = ZTDevOpenDriver(type);
        if (status == ZT_OK) ZTDevCloseDriver(type);
        return -status;
    }
    if (argc == 2 && std::strcmp(argv[1], "service") == 0) {
        unsigned char block[64] = {};
        return -ZTDevAllocDynamicMem(block);
    }
    if (argc == 3 && std::strcmp(argv[1], "again") == 0) {
        const int32_t type = std::atoi(argv[2]);
        if (ZTDevOpenDriver(type) == ZT_OK) ZTDevCloseDriver(type);
        std::puts("waiting");
        std::fflush(stdout);
        char line[16];
        if (std::fgets(line, sizeof line, stdin) == nullptr) return 98;
        const int32_t status = ZTDevOpenDriver(type);
        if (status == ZT_OK) ZTDevCloseDriver(type);
        return -status;
    }
#if !defined(_WIN32)
    if (argc == 3 && std::strcmp(argv[1], "fork") == 0) {
        const int32_t type = std::atoi(argv[2]);
        ZTDevOpenDriver(type);
        const pid_t child = fork();
        if (child == 0) _exit(-ZTDevOpenDriver(type));
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 98;
        return WEXITSTATUS(status);
    }
#endif
    return 99;
}
