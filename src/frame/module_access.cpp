#include "frame/module_access.h"

#include <cstdio>

#include "diagnostics/load_explanation.h"
#include "frame/explanation_memo.h"

namespace ztdev::frame {
namespace {

constexpr std::size_t kPathBytes = 1024;
constexpr std::size_t kLineBytes = 2048;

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

// The places searched, as one text: "PATH (ORIGIN): WHAT; ...", each path escaped.
void ListPlaces(const platform::LoadExplanation& e, char* out, std::size_t size) {
    std::size_t length = 0;
    out[0] = '\0';
    for (std::size_t i = 0; i < e.placeCount && length + 1 < size; ++i) {
        const platform::SearchPlace& place = e.places[i];
        const int written = std::snprintf(out + length, size - length, "%s%s (%s): %s",
                                          i > 0 ? "; " : "", trace::Escaped(place.path).text,
                                          place.origin,
                                          trace::Escaped(place.detail[0] != '\0'
                                                             ? place.detail
                                                             : diagnostics::ContentWord(place.content))
                                              .text);
        if (written < 0) break;
        length += static_cast<std::size_t>(written);
    }
    if (e.placesLeftOut > 0 && length + 1 < size) {
        std::snprintf(out + length, size - length, "; %u more not examined",
                      static_cast<unsigned>(e.placesLeftOut));
    }
}

// A failed load, explained: a module found nowhere is a warning, once per process; a module
// that is there but does not load is an error, with its file, the cause, the next step and
// the places searched the first time, and one short line each time after.
ZTDEV_COLD ZTDEV_NOINLINE void ReportLoadFailure(const char* fileName) {
    const platform::LoadExplanation& e = ExplainLoadFailureOnce(fileName);
    const trace::Escaped name(fileName);
    const bool first = trace::FirstReport(fileName, static_cast<int>(e.kind));
    char places[kLineBytes];
    if (e.kind == platform::LoadFailureKind::kNotFound) {
        if (first) {
            ListPlaces(e, places, sizeof places);
            trace::Warning("\"%s\" not installed (not-found); looked in %s", name.text,
                           places);
        } else if (trace::On(trace::kInfo)) {
            trace::Line(trace::kInfo, "load \"%s\" failed: not installed (reported above)",
                        name.text);
        }
        return;
    }
    const char* kind = diagnostics::KindWord(e.kind);
    if (!first) {
        trace::Line(trace::kError, "load \"%s\" failed: %s, %s (explained above)", name.text,
                    kind, trace::Escaped(e.file).text);
        return;
    }
    char step[512];
    diagnostics::NextStep(e, step, sizeof step);
    trace::Line(trace::kError, "load \"%s\" failed: %s: %s: %s; %s (platform: %s)", name.text,
                kind, trace::Escaped(e.file[0] != '\0' ? e.file : fileName).text,
                trace::Escaped(e.cause).text, trace::Escaped(step).text,
                trace::Escaped(e.platformText).text);
    ListPlaces(e, places, sizeof places);
    trace::Line(trace::kError, "load \"%s\": looked in %s", name.text, places);
}

}  // namespace

void TraceLoad(const char* fileName, platform::ModuleHandle module) {
    if (module == nullptr) {
        ReportLoadFailure(fileName);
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
