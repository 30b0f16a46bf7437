#include "frame/module_access.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// `text` escaped into `out`, cut to fit; the length written. One escaped text at a time on
// the stack: each is a few KiB.
std::size_t CopyEscaped(const char* text, char* out, std::size_t size) {
    if (size == 0) return 0;
    const int written = std::snprintf(out, size, "%s", trace::Escaped(text).text);
    if (written < 0) return 0;
    return static_cast<std::size_t>(written) < size ? static_cast<std::size_t>(written) : size - 1;
}

// One place as "PATH (ORIGIN): WHAT", escaped, at `out`; the length written, cut to fit.
std::size_t PlaceText(const platform::SearchPlace& place, char* out, std::size_t size) {
    const char* what =
        place.detail[0] != '\0' ? place.detail : diagnostics::ContentWord(place.content);
    std::size_t length = CopyEscaped(place.path, out, size);
    const int written = std::snprintf(out + length, size - length, " (%s): ", place.origin);
    if (written < 0) return length;
    length += static_cast<std::size_t>(written);
    if (length >= size) return size - 1;
    return length + CopyEscaped(what, out + length, size - length);
}

// The room a places line keeps for its own words: the trace's prefix, the module's name and
// the words before the places.
constexpr std::size_t kLineWords = 192;
// The room kept for "; N more not listed".
constexpr std::size_t kLeftOutBytes = 40;

// The places searched, as one text: "PATH (ORIGIN): WHAT; ...", each path escaped, short
// enough for a trace line of `size` bytes. The last place (where the search stopped) and the
// count of places not listed are always written: where the places do not all fit, the ones
// before the last that do not are counted with those the record left out.
void ListPlaces(const platform::LoadExplanation& e, char* out, std::size_t size) {
    out[0] = '\0';
    const std::size_t budget =
        size > kLineWords + kLeftOutBytes ? size - kLineWords - kLeftOutBytes : size / 2;
    std::size_t leftOut = e.placesLeftOut;
    std::size_t length = 0;
    if (e.placeCount > 0) {
        // The last place is measured first, so that the places before it leave it room.
        const std::size_t last = PlaceText(e.places[e.placeCount - 1], out, budget);
        for (std::size_t i = 0; i + 1 < e.placeCount; ++i) {
            const std::size_t start = length;
            if (start + 2 + last < budget) {
                if (i > 0) {
                    std::memcpy(out + length, "; ", 3);
                    length += 2;
                }
                length += PlaceText(e.places[i], out + length, budget - length);
            }
            if (length + 2 + last >= budget) {
                // It does not fit beside the last one: neither it nor the rest is listed.
                length = start;
                out[length] = '\0';
                leftOut += e.placeCount - 1 - i;
                break;
            }
        }
        if (length > 0) {
            std::memcpy(out + length, "; ", 3);
            length += 2;
        }
        length += PlaceText(e.places[e.placeCount - 1], out + length, size - length);
    }
    if (leftOut > 0 && length + 1 < size) {
        std::snprintf(out + length, size - length, "; %lu more not listed",
                      static_cast<unsigned long>(leftOut));
    }
}

// The work space of an explanation's lines, on the heap so that a thread with a small stack
// can explain a failure (the record itself is the memo's).
struct ReportWork {
    char places[trace::kLineBytes];
    char step[512];
    char name[trace::kLineBytes];
    char file[trace::kLineBytes];
    char cause[trace::kLineBytes];
    char platformText[trace::kLineBytes];
};

// Writes a repeated failure's line and keeps its event text in `note` (when there is one), so
// that the next repetition writes it without formatting it again.
void Repeat(char* note, int level, const char* format, ...) ZTDEV_PRINTF_FORMAT(3, 4);
void Repeat(char* note, int level, const char* format, ...) {
    char own[kNoteBytes];
    char* text = note != nullptr ? note : own;
    std::va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(text, kNoteBytes, format, args);
    va_end(args);
    trace::Line(level, "%s", text);
    // A text cut to the room is not kept: the line itself cuts it as it always did.
    if (note != nullptr && (written < 0 || static_cast<std::size_t>(written) >= kNoteBytes)) {
        note[0] = '\0';
    }
}

// A failed load, explained: a module found nowhere is a warning, once per process; a module
// that is there but does not load is an error, with its file, the cause, the next step and
// the places searched the first time, and one short line each time after.
ZTDEV_COLD ZTDEV_NOINLINE void ReportLoadFailure(const char* fileName) {
    char* note = nullptr;
    const platform::LoadExplanation* explained = ExplainLoadFailureOnce(fileName, &note);
    if (explained == nullptr) {
        trace::Line(trace::kError, "load \"%s\" failed (no memory to explain why)",
                    trace::Escaped(fileName).text);
        return;
    }
    const platform::LoadExplanation& e = *explained;
    const bool first = trace::FirstReport(fileName, static_cast<int>(e.kind));
    const bool notFound = e.kind == platform::LoadFailureKind::kNotFound;
    if (!first && notFound && !trace::On(trace::kInfo)) return;
    // A repeated failure's line is made once per explanation and kept with it.
    if (!first && note != nullptr && note[0] != '\0') {
        trace::Line(notFound ? trace::kInfo : trace::kError, "%s", note);
        return;
    }
    auto* work = static_cast<ReportWork*>(std::malloc(sizeof(ReportWork)));
    if (work == nullptr) {
        trace::Line(trace::kError, "load \"%s\" failed (no memory to explain why)",
                    trace::Escaped(fileName).text);
        return;
    }
    CopyEscaped(fileName, work->name, sizeof work->name);
    const char* name = work->name;
    if (notFound) {
        if (first) {
            ListPlaces(e, work->places, sizeof work->places);
            trace::Warning("\"%s\" not installed (not-found); looked in %s", name,
                           work->places);
        } else {
            Repeat(note, trace::kInfo, "load \"%s\" failed: not installed (reported above)",
                   name);
        }
        std::free(work);
        return;
    }
    const char* kind = diagnostics::KindWord(e.kind);
    CopyEscaped(e.file[0] != '\0' ? e.file : fileName, work->file, sizeof work->file);
    if (!first) {
        Repeat(note, trace::kError, "load \"%s\" failed: %s, %s (explained above)", name, kind,
               work->file);
        std::free(work);
        return;
    }
    diagnostics::NextStep(e, work->step, sizeof work->step);
    CopyEscaped(e.cause, work->cause, sizeof work->cause);
    CopyEscaped(e.platformText, work->platformText, sizeof work->platformText);
    // The step is escaped in the last slot it needs: the places line is written after it.
    CopyEscaped(work->step, work->places, sizeof work->places);
    trace::Line(trace::kError, "load \"%s\" failed: %s: %s: %s; %s (platform: %s)", name, kind,
                work->file, work->cause, work->places, work->platformText);
    ListPlaces(e, work->places, sizeof work->places);
    trace::Line(trace::kError, "load \"%s\": looked in %s", name, work->places);
    std::free(work);
}

}  // namespace

void TraceLoad(const char* fileName, platform::ModuleHandle module) {
    if (module == nullptr) {
        ReportLoadFailure(fileName);
        return;
    }
    char path[kPathBytes] = "";
    // Once per module: every load of it would say the same.
    char subject[96];
    std::snprintf(subject, sizeof subject, "planted %s", fileName);
    if (platform::LoadedFromCurrentFolder(module) && trace::FirstReport(subject, 0)) {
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
