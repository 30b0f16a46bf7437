#include "frame/module_access.h"

namespace ztdev::frame {
namespace {

constexpr std::size_t kPathBytes = 1024;

// The trace lines below are out of line, so that the accesses keep their lean frames while
// the trace is off.
ZTDEV_COLD ZTDEV_NOINLINE void TraceFind(const char* fileName, platform::ModuleHandle module) {
    if (module == nullptr) {
        trace::Line(trace::kInfo, "find \"%s\": not loaded", trace::Escaped(fileName).text);
        return;
    }
    char path[kPathBytes] = "";
    platform::ModulePath(module, path, sizeof path);
    trace::Line(trace::kInfo, "find \"%s\": loaded from %s", trace::Escaped(fileName).text,
                trace::Escaped(path).text);
}

ZTDEV_COLD ZTDEV_NOINLINE void TraceLookup(const char* fileName, const char* name,
                                              void* address) {
    trace::Line(trace::kInfo,
                address != nullptr ? "lookup \"%s\" in \"%s\": found at %s"
                                   : "lookup \"%s\" in \"%s\": not found%s",
                trace::Escaped(name).text, trace::Escaped(fileName).text,
                address != nullptr ? trace::Address(address).text : "");
}

}  // namespace

void TraceLoad(const char* fileName, platform::ModuleHandle module) {
    if (module == nullptr) {
        char reason[kPathBytes];
        platform::DescribeLoadFailure(reason, sizeof reason);
        trace::Line(trace::kError, "load \"%s\" failed: %s", trace::Escaped(fileName).text,
                    trace::Escaped(reason).text);
        return;
    }
    char path[kPathBytes] = "";
    if (platform::LoadedFromCurrentFolder(module)) {
        platform::ModulePath(module, path, sizeof path);
        trace::Warning("load \"%s\": loaded from the current folder, %s; a module planted "
                       "there runs in this process",
                       trace::Escaped(fileName).text, trace::Escaped(path).text);
    }
    if (!trace::On(trace::kInfo)) return;
    if (path[0] == '\0') platform::ModulePath(module, path, sizeof path);
    trace::Line(trace::kInfo, "load \"%s\": loaded %s", trace::Escaped(fileName).text,
                trace::Escaped(path).text);
}

void TraceRelease(const char* fileName, bool released) {
    trace::Line(trace::kInfo, released ? "release \"%s\": one reference dropped"
                                       : "release \"%s\": not loaded, nothing to release",
                trace::Escaped(fileName).text);
}

StatusCode LoadModule(const char* fileName) {
    platform::ModuleHandle module = platform::LoadModuleFile(fileName);
    if (trace::On(trace::kError)) TraceLoad(fileName, module);
    return module != nullptr ? ZT_OK : ZT_OPEN_DRIVER_FAILED;
}

platform::ModuleHandle FindModule(const char* fileName) {
    platform::ModuleHandle module = platform::FindLoadedModule(fileName);
    if (trace::On(trace::kInfo)) TraceFind(fileName, module);
    return module;
}

StatusCode ReleaseModule(const char* fileName) {
    platform::ModuleHandle module = FindModule(fileName);
    if (module != nullptr) platform::ReleaseModuleHandle(module);
    if (trace::On(trace::kInfo)) TraceRelease(fileName, module != nullptr);
    return ZT_OK;
}

void* LookupSymbol(const char* fileName, platform::ModuleHandle module, const char* name) {
    void* address = platform::LookupExport(module, name);
    if (trace::On(trace::kInfo)) TraceLookup(fileName, name, address);
    return address;
}

}  // namespace ztdev::frame
