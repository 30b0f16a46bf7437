#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // dlinfo
#endif
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/posix/module_search.h"
#include "ztdev_api.h"

namespace ztdevinfo {

// Arguments and output are bytes, UTF-8 in a UTF-8 locale, passed on as they are.
char** StartProgram(int&, char** argv) { return argv; }

std::string ProgramDirectory() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    path[length] = '\0';
    char* slash = strrchr(path, '/');
    if (slash == nullptr) return {};
    *slash = '\0';
    return path;
}

const char* ModuleDirPlacement() {
    return "                    DIR goes in front of LD_LIBRARY_PATH, so it is searched after\n"
           "                    a DT_RPATH of the program, before its DT_RUNPATH, the loader\n"
           "                    cache and the default folders\n";
}

std::string AbsoluteFolder(const std::string& folder) {
    char absolute[PATH_MAX];
    return realpath(folder.c_str(), absolute) != nullptr ? absolute : std::string();
}

std::string FolderOf(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string InFolder(const std::string& folder, const std::string& name) {
    return folder + "/" + name;
}

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string KitFolder() {
    const std::string program = ProgramDirectory();
    if (program.empty()) return {};
    // Installed: <prefix>/bin/ztdevinfo and <prefix>/ZTDEVINFO_KIT_DIR; built: bin/ and sim/.
    for (const char* relative : {"/../" ZTDEVINFO_KIT_DIR, "/../sim"}) {
        const std::string kit = AbsoluteFolder(program + relative);
        if (!kit.empty() && FileExists(kit + "/ZT1Ad32.dll")) return kit;
    }
    return {};
}

bool FromCurrentFolder(const std::string& path) {
    // The loader reaches the current folder only through an empty or "." entry.
    const char* list = getenv("LD_LIBRARY_PATH");
    if (list == nullptr) return false;
    bool current = false;
    for (const char* entry = list;; ++entry) {
        const char* end = strchr(entry, ':');
        const std::string item = end != nullptr ? std::string(entry, end) : std::string(entry);
        if (item.empty() || item == "." || item == "./") current = true;
        if (end == nullptr) break;
        entry = end;
    }
    char cwd[PATH_MAX];
    return current && getcwd(cwd, sizeof cwd) != nullptr && AbsoluteFolder(FolderOf(path)) ==
                                                               AbsoluteFolder(cwd);
}

void* LookupFunction(void* library, const char* name) { return dlsym(library, name); }

// As the library does, a damaged file is not handed to the loader.
void* LoadModuleByName(const char* fileName) {
    if (!ztdev::platform::SafeToLoad(fileName)) return nullptr;
    return dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
}

void ReleaseModule(void* module) { dlclose(module); }

void* OpenLibrary(const std::string& explicitPath, std::string& path, std::string& error) {
    std::vector<std::string> candidates;
    if (!explicitPath.empty()) {
        candidates.push_back(explicitPath);
    } else {
        const std::string dir = ProgramDirectory();
        if (!dir.empty()) {
            candidates.push_back(dir + "/libztdev.so.1");          // beside the program
            candidates.push_back(dir + "/../lib/libztdev.so.1");   // build tree and install
        }
        candidates.push_back("libztdev.so.1");  // the ordinary search
    }
    void* library = nullptr;
    for (const std::string& candidate : candidates) {
        library = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library != nullptr) break;
        const char* reason = dlerror();
        error = reason != nullptr ? reason : candidate + ": cannot be loaded";
    }
    if (library == nullptr) return nullptr;

    link_map* map = nullptr;
    char resolved[PATH_MAX];
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr) {
        path = realpath(map->l_name, resolved) != nullptr ? resolved : map->l_name;
    }
    return library;
}

bool UseModuleDirectory(const std::string& dir, char** argv, std::string& error) {
    char absolute[PATH_MAX];
    if (realpath(dir.c_str(), absolute) == nullptr) {
        error = "module folder " + dir + ": " + strerror(errno);
        return false;
    }
    struct stat info;
    if (stat(absolute, &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = "module folder " + dir + ": not a folder";
        return false;
    }
    const char* current = getenv("LD_LIBRARY_PATH");
    const std::string first(absolute);
    if (current != nullptr) {
        const char* colon = strchr(current, ':');
        const std::string head = colon != nullptr ? std::string(current, colon) : current;
        if (head == first) return true;  // already in front: this is the restarted program
    }
    const std::string value =
        current != nullptr && *current != '\0' ? first + ":" + current : first;
    setenv("LD_LIBRARY_PATH", value.c_str(), 1);
    execv("/proc/self/exe", argv);
    error = std::string("cannot restart with LD_LIBRARY_PATH set: ") + strerror(errno);
    return false;
}

}  // namespace ztdevinfo
