// Diagnostics services on Linux: settings through secure_getenv, the trace destination as a
// file descriptor, and the link map's path of a loaded module. None of them changes errno:
// the application may read it after a call.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // secure_getenv, dlinfo
#endif
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/platform.h"
#include "platform/posix/thread_ids.h"

namespace ztdev::platform {
namespace {

int gTraceFile = -1;  // the trace file's descriptor, or -1 for standard error
// Whether the trace file is a character device (the null device, a terminal), which raises
// neither SIGPIPE nor SIGXFSZ: its writes need no signal guard.
bool gTraceFileIsDevice = false;

// Whether a write to a destination ended part way through a line and its line break could
// not follow; the next write there then starts with one, so that it begins a line of its own.
// Atomic: lines may come from any thread.
std::atomic<bool> gTraceFileLineOpen{false};
std::atomic<bool> gStandardErrorLineOpen{false};

// Runs `body` and gives errno back as it was. (A plain save and restore, not a destructor: a
// cleanup would make the library depend on the C++ runtime's unwinder.)
template <class Body>
auto KeepingErrno(Body&& body) -> decltype(body()) {
    const int saved = errno;
    if constexpr (std::is_void_v<decltype(body())>) {
        body();
        errno = saved;
    } else {
        auto result = body();
        errno = saved;
        return result;
    }
}

std::size_t CopyText(const char* text, char* out, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t length = ::strnlen(text, size - 1);
    std::memcpy(out, text, length);
    out[length] = '\0';
    return length;
}

// One write of the parts, retried when a signal interrupted it before any byte went out.
ssize_t WriteParts(int fd, const iovec* parts, int count) {
    ssize_t written;
    do {
        written = count == 1 ? write(fd, parts[0].iov_base, parts[0].iov_len)
                             : writev(fd, parts, count);
    } while (written < 0 && errno == EINTR);
    return written;
}

// WriteParts with SIGPIPE (standard error a pipe or socket whose reader left) and SIGXFSZ (a
// file at the process's size limit) blocked meanwhile; one that this write raised is taken
// back from the thread's pending signals, so that the trace never stops the process. A signal
// that was already pending before, under the application's own mask, is left where it was.
ssize_t WriteWithoutSignals(int fd, const iovec* parts, int count, bool guarded) {
    if (!guarded) return WriteParts(fd, parts, count);
    sigset_t quiet;
    sigemptyset(&quiet);
    sigaddset(&quiet, SIGPIPE);
    sigaddset(&quiet, SIGXFSZ);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &quiet, &previous);
    sigset_t pendingBefore;
    sigemptyset(&pendingBefore);
    // Unblocked before, neither can have been pending: it would have been delivered.
    if (sigismember(&previous, SIGPIPE) == 1 || sigismember(&previous, SIGXFSZ) == 1) {
        sigpending(&pendingBefore);
    }
    const ssize_t written = WriteParts(fd, parts, count);
    if (written < 0 && (errno == EPIPE || errno == EFBIG)) {
        sigset_t pendingAfter;
        sigpending(&pendingAfter);
        static const int kRaised[] = {SIGPIPE, SIGXFSZ};
        for (const int raised : kRaised) {
            if (sigismember(&pendingAfter, raised) == 1 &&
                sigismember(&pendingBefore, raised) != 1) {
                sigset_t one;
                sigemptyset(&one);
                sigaddset(&one, raised);
                const timespec now = {0, 0};
                sigtimedwait(&one, nullptr, &now);
            }
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return written;
}

// Writes one line with a single write, so that lines of several threads or processes
// appending to one file never interleave. A line that went out only in part is ended with a
// line break, now or before the next line, so that no line is glued to a cut one.
void WriteLineOnce(int fd, bool guarded, std::atomic<bool>& lineOpen, const char* text,
                   std::size_t length) {
    static const char kBreak[] = "\n";
    iovec parts[2] = {{const_cast<char*>(kBreak), 1}, {const_cast<char*>(text), length}};
    const bool breakFirst = lineOpen.load(std::memory_order_relaxed);
    const ssize_t written =
        WriteWithoutSignals(fd, breakFirst ? parts : parts + 1, breakFirst ? 2 : 1, guarded);
    if (written <= 0) return;  // nothing went out: this line is lost whole, not cut
    const ssize_t ofLine = written - (breakFirst ? 1 : 0);
    if (ofLine <= 0 || static_cast<std::size_t>(ofLine) == length) {
        lineOpen.store(false, std::memory_order_relaxed);  // the last line out is whole
        return;
    }
    lineOpen.store(WriteWithoutSignals(fd, parts, 1, guarded) != 1, std::memory_order_relaxed);
}

void WriteLine(int fd, bool guarded, std::atomic<bool>& lineOpen, const char* text,
               std::size_t length) {
    KeepingErrno([&] { WriteLineOnce(fd, guarded, lineOpen, text, length); });
}

// Whether the character device open as `fd` takes writes without ever blocking for long: the
// null device, or a terminal (not the master side of a pseudo-terminal, whose writes wait for
// a reader that may never come).
bool IsNullOrTerminal(int fd, const struct stat& status) {
    struct stat null;
    if (stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
        status.st_rdev == null.st_rdev) {
        return true;
    }
    if (!isatty(fd)) return false;
    unsigned int number = 0;
    return ioctl(fd, TIOCGPTN, &number) != 0;  // only a master has a pseudo-terminal number
}

// Why the open file `fd` is not taken as the trace destination, or null when it is: a file
// created by this open, the null device or a terminal, or a regular file that the process's
// effective user owns and that has no other name. A FIFO, a socket or another device could
// block the application or stop it with SIGPIPE; someone else's file, or one linked under
// another name, would receive the trace where its owner decides.
const char* Refusal(int fd, bool created, bool& device) {
    struct stat status;
    if (fstat(fd, &status) != 0) return "it cannot be examined";
    device = S_ISCHR(status.st_mode);
    if (device) {
        return IsNullOrTerminal(fd, status)
                   ? nullptr
                   : "a character device that is neither the null device nor a terminal";
    }
    if (!S_ISREG(status.st_mode)) return "not a regular file or a character device";
    if (created) return nullptr;
    if (status.st_uid != geteuid()) return "owned by another user";
    if (status.st_nlink != 1) return "it has other hard links";
    return nullptr;
}

}  // namespace

long ReadSetting(const char* name, char* out, std::size_t size) {
    return KeepingErrno([&]() -> long {
        const char* value = secure_getenv(name);
        if (value == nullptr) return -1;
        CopyText(value, out, size);
        return static_cast<long>(std::strlen(value));
    });
}

namespace {

// Each thread's id, asked of the system once and kept in a thread-specific value: a system call
// per exported call would cost more than the call, and thread_local would make the library
// depend on the dynamic loader's TLS support (libztdev needs libc alone). The key is made once
// per load of the library and deleted at its unload (ForgetThreadIds): the process has about a
// thousand keys, and a program may load and unload the library more often than that.
pthread_once_t gThreadKeyOnce = PTHREAD_ONCE_INIT;
pthread_key_t gThreadKey;
bool gThreadKeyMade = false;

// The process id, asked of the system once per process (a system call costs as much as the
// rest of a trace line). A child of fork() forgets it, and the id its one thread kept from the
// parent's thread, through the handler registered with the first ask, and asks again.
std::atomic<unsigned long> gProcessId{0};
pthread_once_t gForkHandlerOnce = PTHREAD_ONCE_INIT;

void ForgetParentIds() {
    gProcessId.store(0, std::memory_order_relaxed);
    // Clearing a value allocates nothing, which a child of a threaded process needs.
    if (gThreadKeyMade) pthread_setspecific(gThreadKey, nullptr);
}
void RegisterForkHandler() { pthread_atfork(nullptr, nullptr, ForgetParentIds); }

void MakeThreadKey() {
    gThreadKeyMade = pthread_key_create(&gThreadKey, nullptr) == 0;
    pthread_once(&gForkHandlerOnce, RegisterForkHandler);
}

}  // namespace

unsigned long ProcessId() {
    pthread_once(&gForkHandlerOnce, RegisterForkHandler);
    unsigned long id = gProcessId.load(std::memory_order_relaxed);
    if (id == 0) {
        id = static_cast<unsigned long>(getpid());
        gProcessId.store(id, std::memory_order_relaxed);
    }
    return id;
}

void ForgetThreadIds() {
    if (gThreadKeyMade) pthread_key_delete(gThreadKey);
    gThreadKeyMade = false;  // a call after this asks the system each time
}

unsigned long ThreadId() {
    pthread_once(&gThreadKeyOnce, MakeThreadKey);
    if (gThreadKeyMade) {
        if (void* kept = pthread_getspecific(gThreadKey)) {
            return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(kept));
        }
    }
    const auto id = static_cast<unsigned long>(syscall(SYS_gettid));
    if (gThreadKeyMade) {
        pthread_setspecific(gThreadKey, reinterpret_cast<void*>(static_cast<std::uintptr_t>(id)));
    }
    return id;
}

bool OpenTraceFile(const char* path, char* reason, std::size_t size) {
    return KeepingErrno([&] {
        // Never blocks: a FIFO without a reader fails at once (ENXIO) instead of waiting for
        // one.
        constexpr int kFlags =
            O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
        int fd = -1;
        bool created = false;
        // Created here, or an existing file; retried should it vanish or appear in between.
        for (int attempt = 0; fd < 0 && attempt < 3; ++attempt) {
            fd = open(path, kFlags | O_CREAT | O_EXCL, 0600);
            created = fd >= 0;
            if (fd < 0 && errno == EEXIST) fd = open(path, kFlags);
            if (fd < 0 && errno != ENOENT && errno != EEXIST) break;
        }
        if (fd < 0) {
            char text[256];
            CopyText(strerror_r(errno, text, sizeof text), reason, size);
            return false;
        }
        bool device = false;
        if (const char* refusal = Refusal(fd, created, device)) {
            close(fd);
            CopyText(refusal, reason, size);
            return false;
        }
        // Writes block as the application's own would (a terminal's flow control).
        const int flags = fcntl(fd, F_GETFL);
        if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        CloseTraceFile();
        gTraceFile = fd;
        gTraceFileIsDevice = device;
        return true;
    });
}

void CloseTraceFile() {
    KeepingErrno([] {
        if (gTraceFile >= 0) close(gTraceFile);
        gTraceFile = -1;
        gTraceFileLineOpen.store(false, std::memory_order_relaxed);
    });
}

void WriteTraceLine(const char* line, std::size_t length) {
    if (gTraceFile >= 0) {
        WriteLine(gTraceFile, !gTraceFileIsDevice, gTraceFileLineOpen, line, length);
    } else {
        // The application may make standard error anything at any time: always guarded.
        WriteLine(STDERR_FILENO, true, gStandardErrorLineOpen, line, length);
    }
}

void WriteStandardError(const char* line, std::size_t length) {
    WriteLine(STDERR_FILENO, true, gStandardErrorLineOpen, line, length);
}

std::size_t ModulePath(ModuleHandle module, char* out, std::size_t size) {
    return KeepingErrno([&]() -> std::size_t {
        link_map* map = nullptr;
        if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr ||
            map->l_name == nullptr || map->l_name[0] == '\0') {
            return 0;
        }
        // A relative folder on the search path gives a relative name: made absolute for the
        // reader.
        char resolved[PATH_MAX];
        if (map->l_name[0] != '/' && realpath(map->l_name, resolved) != nullptr) {
            return CopyText(resolved, out, size);
        }
        return CopyText(map->l_name, out, size);
    });
}

}  // namespace ztdev::platform
