// Diagnostics services on Linux: settings through secure_getenv, the trace destination as a
// file descriptor, the loader's own reason for a failed load and the link map's path of a
// loaded module.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // secure_getenv, dlinfo
#endif
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>

#include "frame/platform.h"

namespace ztdev::platform {
namespace {

int gTraceFile = -1;  // the trace file's descriptor, or -1 for standard error

std::size_t CopyText(const char* text, char* out, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t length = ::strnlen(text, size - 1);
    std::memcpy(out, text, length);
    out[length] = '\0';
    return length;
}

void WriteAll(int fd, const char* text, std::size_t length) {
    // One write for the whole line; retried only when a signal interrupted it before any byte.
    while (write(fd, text, length) < 0 && errno == EINTR) {
    }
}

}  // namespace

long ReadSetting(const char* name, char* out, std::size_t size) {
    const char* value = secure_getenv(name);
    if (value == nullptr) return -1;
    CopyText(value, out, size);
    return static_cast<long>(std::strlen(value));
}

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }

bool OpenTraceFile(const char* path, char* reason, std::size_t size) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                        0600);
    if (fd < 0) {
        char text[256];
        CopyText(strerror_r(errno, text, sizeof text), reason, size);
        return false;
    }
    CloseTraceFile();
    gTraceFile = fd;
    return true;
}

void CloseTraceFile() {
    if (gTraceFile >= 0) close(gTraceFile);
    gTraceFile = -1;
}

void WriteTraceLine(const char* line, std::size_t length) {
    WriteAll(gTraceFile >= 0 ? gTraceFile : STDERR_FILENO, line, length);
}

void WriteStandardError(const char* line, std::size_t length) {
    WriteAll(STDERR_FILENO, line, length);
}

std::size_t DescribeLoadFailure(char* out, std::size_t size) {
    // dlerror() is per thread and cleared by the next loader call: copied at once.
    const char* reason = dlerror();
    return CopyText(reason != nullptr ? reason : "the loader gave no reason", out, size);
}

std::size_t ModulePath(ModuleHandle module, char* out, std::size_t size) {
    link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr ||
        map->l_name[0] == '\0') {
        return 0;
    }
    // A relative folder on the search path gives a relative name: made absolute for the reader.
    char resolved[PATH_MAX];
    if (map->l_name[0] != '/' && realpath(map->l_name, resolved) != nullptr) {
        return CopyText(resolved, out, size);
    }
    return CopyText(map->l_name, out, size);
}

}  // namespace ztdev::platform
