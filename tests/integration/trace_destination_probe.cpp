// A program that loads the library at run time (so that it can also unload it) and makes the
// calls that the trace destination checks need. It writes nothing on standard error itself,
// so that everything there comes from the library; results go to standard output.
//
//   probe LIBRARY calls N             N calls that each write one line at level trace
//   probe LIBRARY limited BYTES N M   N calls with the file size limit BYTES beyond the trace
//                                     file's size, then M more with it lifted again (Linux)
//   probe LIBRARY freeing FILE N M    N calls, then deletes FILE (freeing room on a full file
//                                     system), then M calls (Linux)
//   probe LIBRARY interrupted N       N calls while a timer signal keeps interrupting them
//                                     (Linux)
//   probe LIBRARY exec                one call, then runs `ls -l /proc/self/fd` in its place
//                                     (Linux)
//   probe LIBRARY unload              one call, unloads the library, then tells whether the
//                                     trace file is still open: "open" or "closed"
//   probe LIBRARY errors              the error code (errno, GetLastError) that each call left,
//                                     one line per call
//   probe LIBRARY load MODE [KIT]     opens the type-0 driver and calls the memory service,
//                                     after MODE: "plain" (Windows: KIT put on PATH),
//                                     "dll-directory" (SetDllDirectoryA(KIT)) or
//                                     "default-dirs" (SetDefaultDllDirectories plus
//                                     AddDllDirectory(KIT)); prints the driver's file
//   probe LIBRARY pipe NAME N         Windows: N calls while a named pipe server NAME exists
//
// On Windows the module set of all commands but "load" is the folder ZTDEV_FIXTURE_DIR.
// Exit status 0 when the commands ran, 2 when the library or a function cannot be found, 99
// for a wrong command line.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#endif

namespace {

#if defined(_WIN32)
using Library = HMODULE;
Library Open(const char* path) { return LoadLibraryA(path); }
void Close(Library library) { FreeLibrary(library); }
void* Find(Library library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(library, name));
}
unsigned long LastError() { return GetLastError(); }
void SetLastErrorTo(unsigned long value) { SetLastError(value); }
#else
using Library = void*;
Library Open(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
void Close(Library library) { dlclose(library); }
void* Find(Library library, const char* name) { return dlsym(library, name); }
unsigned long LastError() { return static_cast<unsigned long>(errno); }
void SetLastErrorTo(unsigned long value) { errno = static_cast<int>(value); }
#endif

struct Api {
    const char* (*getErrorString)(std::int32_t);
    std::int32_t (*openDriver)(std::int32_t);
    std::int32_t (*closeDriver)(std::int32_t);
    std::int32_t (*getCardNumber)(std::int32_t, std::int32_t*);
    std::int32_t (*allocDynamicMem)(void*);
    std::int32_t (*getStaticMem)(std::uint32_t*, std::uint32_t*);
};

template <class Function>
bool Bind(Library library, const char* name, Function*& function) {
    void* address = Find(library, name);
    std::memcpy(&function, &address, sizeof function);
    return function != nullptr;
}

bool BindAll(Library library, Api& api) {
    return Bind(library, "ZTDevGetErrorString", api.getErrorString) &&
           Bind(library, "ZTDevOpenDriver", api.openDriver) &&
           Bind(library, "ZTDevCloseDriver", api.closeDriver) &&
           Bind(library, "ZTDevGetCardNumber", api.getCardNumber) &&
           Bind(library, "ZTDevAllocDynamicMem", api.allocDynamicMem) &&
           Bind(library, "ZTDevGetStaticMem", api.getStaticMem);
}

void Calls(const Api& api, long count) {
    for (long i = 0; i < count; ++i) api.getErrorString(-6);
}

// The error code that each call leaves, after it was set to a value that no call produces.
void PrintErrors(const Api& api) {
    constexpr unsigned long kUntouched = 4321;
    std::int32_t count = 0;
    std::uint32_t word0 = 0, word1 = 0;
    unsigned char block[64] = {};
    struct {
        const char* name;
        std::int32_t (*call)(const Api&, std::int32_t*, std::uint32_t*, std::uint32_t*, void*);
    } const calls[] = {
        {"open-missing", [](const Api& a, std::int32_t*, std::uint32_t*, std::uint32_t*, void*) {
             return a.openDriver(3);
         }},
        {"count-missing", [](const Api& a, std::int32_t* n, std::uint32_t*, std::uint32_t*,
                             void*) { return a.getCardNumber(4, n); }},
        {"count-present", [](const Api& a, std::int32_t* n, std::uint32_t*, std::uint32_t*,
                             void*) { return a.getCardNumber(0, n); }},
        {"open-present", [](const Api& a, std::int32_t*, std::uint32_t*, std::uint32_t*, void*) {
             return a.openDriver(0);
         }},
        {"close", [](const Api& a, std::int32_t*, std::uint32_t*, std::uint32_t*, void*) {
             return a.closeDriver(0);
         }},
        {"static-mem", [](const Api& a, std::int32_t*, std::uint32_t* w0, std::uint32_t* w1,
                          void*) { return a.getStaticMem(w0, w1); }},
        {"dynamic-mem", [](const Api& a, std::int32_t*, std::uint32_t*, std::uint32_t*,
                           void* b) { return a.allocDynamicMem(b); }},
    };
    for (const auto& each : calls) {
        SetLastErrorTo(kUntouched);
        const std::int32_t status = each.call(api, &count, &word0, &word1, block);
        const unsigned long error = LastError();
        std::printf("%s %d %lu\n", each.name, static_cast<int>(status), error);
    }
    SetLastErrorTo(kUntouched);
    api.getErrorString(-6);
    std::printf("error-string %lu\n", LastError());
}

// Where the loader took the type-0 driver from, while it is open.
void PrintDriverFile(const Api& api) {
    const std::int32_t status = api.openDriver(0);
    char path[4096] = "";
#if defined(_WIN32)
    if (HMODULE driver = GetModuleHandleA("ZT1Ad32.dll")) {
        GetModuleFileNameA(driver, path, sizeof path);
    }
#else
    if (void* driver = dlopen("ZT1Ad32.dll", RTLD_NOW | RTLD_NOLOAD)) {
        link_map* map = nullptr;
        if (dlinfo(driver, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) {
            if (realpath(map->l_name, path) == nullptr) std::snprintf(path, sizeof path, "?");
        }
        dlclose(driver);
    }
#endif
    std::printf("open %d\ndriver %s\n", static_cast<int>(status), path);
    if (status == 0) api.closeDriver(0);
    unsigned char block[64] = {};
    std::printf("service %d\n", static_cast<int>(api.allocDynamicMem(block)));
}

// The process-wide module search settings of `mode`, made before the library is loaded.
bool ChooseSearch(const char* mode, const char* kit) {
    (void)kit;
    if (std::strcmp(mode, "plain") == 0) {
#if defined(_WIN32)
        // The kit on PATH, the way a kit is often installed.
        if (kit != nullptr) {
            char path[32768] = "";
            GetEnvironmentVariableA("PATH", path, sizeof path);
            const std::string value = std::string(kit) + ";" + path;
            SetEnvironmentVariableA("PATH", value.c_str());
        }
#endif
        return true;
    }
#if defined(_WIN32)
    if (kit == nullptr) return false;
    if (std::strcmp(mode, "dll-directory") == 0) return SetDllDirectoryA(kit) != 0;
    if (std::strcmp(mode, "default-dirs") == 0) {
        wchar_t wide[MAX_PATH];
        if (MultiByteToWideChar(CP_ACP, 0, kit, -1, wide, MAX_PATH) == 0) return false;
        return SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS) != 0 &&
               AddDllDirectory(wide) != nullptr;
    }
#endif
    return false;
}

#if !defined(_WIN32)
extern "C" void OnTimer(int) {}

// A timer signal every 100 microseconds, without SA_RESTART, so that a blocked write is
// interrupted (EINTR) rather than resumed.
void StartInterrupting() {
    struct sigaction action = {};
    action.sa_handler = OnTimer;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGALRM, &action, nullptr);
    itimerval timer = {{0, 100}, {0, 100}};
    setitimer(ITIMER_REAL, &timer, nullptr);
}

void StopInterrupting() {
    itimerval timer = {};
    setitimer(ITIMER_REAL, &timer, nullptr);
}

// Whether any descriptor of the process is the file at `path`.
bool IsOpen(const char* path) {
    char wanted[PATH_MAX];
    if (realpath(path, wanted) == nullptr) return false;
    for (int fd = 0; fd < 1024; ++fd) {
        char link[64], target[PATH_MAX];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t length = readlink(link, target, sizeof target - 1);
        if (length <= 0) continue;
        target[length] = '\0';
        if (std::strcmp(target, wanted) == 0) return true;
    }
    return false;
}
#else
bool IsOpen(const char* path) {
    // The library's handle shares reading and writing, not deletion: an exclusive open fails
    // while it is held.
    HANDLE file = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(file);
    return false;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 99;
    const std::string command = argv[2];
    if (command == "load" && argc >= 4) {
        if (!ChooseSearch(argv[3], argc >= 5 ? argv[4] : nullptr)) return 99;
    }
#if defined(_WIN32)
    // The module set of the other commands.
    const char* set = std::getenv("ZTDEV_FIXTURE_DIR");
    if (command != "load" && set != nullptr) SetDllDirectoryA(set);
    HANDLE server = INVALID_HANDLE_VALUE;
    if (command == "pipe" && argc == 5) {
        server = CreateNamedPipeA(argv[3], PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 16,
                                  16, 0, nullptr);
        if (server == INVALID_HANDLE_VALUE) return 2;
    }
#endif
    Library library = Open(argv[1]);
    Api api = {};
    if (library == nullptr || !BindAll(library, api)) return 2;

    if (command == "calls" && argc == 4) {
        Calls(api, std::atol(argv[3]));
#if defined(_WIN32)
    } else if (command == "pipe" && argc == 5) {
        Calls(api, std::atol(argv[4]));
        CloseHandle(server);
#else
    } else if (command == "limited" && argc == 6) {
        // SIGXFSZ keeps its default action, which ends the process.
        const char* file = std::getenv("ZTDEV_DEBUG_FILE");
        struct stat status = {};
        if (file == nullptr || stat(file, &status) != 0) return 99;
        rlimit previous = {};
        getrlimit(RLIMIT_FSIZE, &previous);
        rlimit limited = previous;
        limited.rlim_cur = static_cast<rlim_t>(status.st_size + std::atol(argv[3]));
        if (setrlimit(RLIMIT_FSIZE, &limited) != 0) return 2;
        Calls(api, std::atol(argv[4]));
        if (setrlimit(RLIMIT_FSIZE, &previous) != 0) return 2;
        Calls(api, std::atol(argv[5]));
    } else if (command == "freeing" && argc == 6) {
        Calls(api, std::atol(argv[4]));
        if (unlink(argv[3]) != 0) return 2;
        Calls(api, std::atol(argv[5]));
    } else if (command == "interrupted" && argc == 4) {
        StartInterrupting();
        Calls(api, std::atol(argv[3]));
        StopInterrupting();
    } else if (command == "exec" && argc == 3) {
        Calls(api, 1);
        std::fflush(stdout);
        execl("/bin/ls", "ls", "-l", "/proc/self/fd", static_cast<char*>(nullptr));
        return 2;
#endif
    } else if (command == "unload" && argc == 3) {
        Calls(api, 1);
        const char* file = std::getenv("ZTDEV_DEBUG_FILE");
        if (file == nullptr) return 99;
        const bool before = IsOpen(file);
        Close(library);
        std::printf("%s %s\n", before ? "open" : "closed", IsOpen(file) ? "open" : "closed");
        return 0;
    } else if (command == "errors" && argc == 3) {
        PrintErrors(api);
    } else if (command == "load" && argc >= 4) {
        PrintDriverFile(api);
    } else {
        return 99;
    }
    std::printf("done\n");
    std::fflush(stdout);
    Close(library);
    return 0;
}
