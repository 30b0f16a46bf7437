// The explanation of a failed load on Linux: the loader's search retraced by its own rules
// (module_search.cpp), the file where it stopped and the loader's verdict on it, and for a
// module that was found the loader's own reason read for what lies behind it.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "diagnostics/fixed_text.h"
#include "platform/platform.h"
#include "platform/posix/elf_dynamic.h"
#include "platform/posix/library_guard.h"
#include "platform/posix/module_search.h"

namespace ztdev::platform {
namespace {

using diagnostics::PutField;

// The file that the loader would take for `fileName`, into `path`; false when none.
bool LocateModule(const char* fileName, SearchPlace& scratch, char* path, std::size_t size) {
    struct Found {
        char* path;
        std::size_t size;
        bool found;
    } found{path, size, false};
    auto take = [](void* context, SearchPlace& place, CandidateVerdict verdict) {
        auto& f = *static_cast<Found*>(context);
        if (verdict == CandidateVerdict::kTaken) {
            std::snprintf(f.path, f.size, "%s", place.path);
            f.found = true;
        }
        return false;
    };
    WalkSearch(fileName, scratch, take, &found);
    return found.found;
}

// Which module needs the missing `library`: the module at `path` itself, or one of its
// libraries down to `depth` levels below it, into `needs`.
bool FindNeeder(const char* path, const char* library, int depth, char* needs,
                std::size_t size) {
    const bool direct = ForEachNeeded(path, [&](const char* name) {
        return std::strcmp(name, library) == 0;
    });
    if (direct) {
        std::snprintf(needs, size, "%s", path);
        return true;
    }
    if (depth == 0) return false;
    auto* scratch = static_cast<SearchPlace*>(std::malloc(sizeof(SearchPlace)));
    auto* below = static_cast<char*>(std::malloc(kExplainedPathBytes));
    bool found = false;
    if (scratch != nullptr && below != nullptr) {
        found = ForEachNeeded(path, [&](const char* name) {
            return LocateModule(name, *scratch, below, kExplainedPathBytes) &&
                   FindNeeder(below, library, depth - 1, needs, size);
        });
    }
    std::free(below);
    std::free(scratch);
    return found;
}

// "lib.so: cannot open shared object file" names a dependency when lib.so is not the module
// itself; "X: undefined symbol: NAME" names a missing function and the file that needs it.
void ReadPlatformText(const char* fileName, LoadExplanation& out) {
    const char* text = out.platformText;
    if (const char* symbol = std::strstr(text, ": undefined symbol: ")) {
        out.kind = LoadFailureKind::kMissingFunction;
        PutField(out.needs, "%.*s", static_cast<int>(symbol - text), text);
        PutField(out.missing, "%s", symbol + 20);
        char* end = std::strpbrk(out.missing, " ,(");
        if (end != nullptr) *end = '\0';
        PutField(out.cause, "%s needs the function %s, which none of its libraries has", out.needs,
            out.missing);
        return;
    }
    if (const char* open = std::strstr(text, ": cannot open shared object file")) {
        PutField(out.missing, "%.*s", static_cast<int>(open - text), text);
        const char* base = std::strrchr(out.missing, '/');
        if (std::strcmp(base != nullptr ? base + 1 : out.missing, fileName) != 0) {
            out.kind = LoadFailureKind::kMissingDependency;
            if (FindNeeder(out.file, out.missing, 0, out.needs, sizeof out.needs)) {
                PutField(out.cause, "it needs the library %s, which is not found", out.missing);
            } else if (FindNeeder(out.file, out.missing, 3, out.needs, sizeof out.needs)) {
                PutField(out.cause, "its library %s needs the library %s, which is not found",
                         out.needs, out.missing);
            } else {
                PutField(out.cause, "one of its libraries needs the library %s, which is not found",
                    out.missing);
            }
            return;
        }
        out.missing[0] = '\0';
    }
    out.kind = LoadFailureKind::kOther;
    PutField(out.cause, "the loader refused it");
}

// The guard before the load refused the module for a damaged library that the loader would
// have mapped with it: that library is the file explained.
void ExplainDamagedLibrary(const DamagedLibrary& library, LoadExplanation& out) {
    out.kind = LoadFailureKind::kNotAModule;
    PutField(out.needs, "%s", library.needer[0] != '\0' ? library.needer : out.file);
    PutField(out.file, "%s", library.path);
    if (library.needer[0] != '\0') {
        PutField(out.cause, "its library %s needs the library %s: %s", library.needer,
                 library.name, library.detail);
    } else {
        PutField(out.cause, "it needs the library %s: %s", library.name, library.detail);
    }
    PutField(out.platformText, "not handed to the loader, which would hang or crash on it");
}

// The explanation as the walk goes: every place listed while there is room (the last slot
// kept for the place where the search ends), and, should the search end without a module,
// the place that best tells why: a module of another architecture (the loader's own reason
// then), else a file that could not be read, else a link to nowhere.
struct Explaining {
    LoadExplanation& out;
    int candidate;  // the rank of the place named so far, 0 for none
    CandidateVerdict last;
};

int Rank(PlaceContent content) {
    switch (content) {
        case PlaceContent::kWrongArchitecture: return 3;
        case PlaceContent::kNotReadable: return 2;
        case PlaceContent::kDanglingLink: return 1;
        default: return 0;
    }
}

bool Note(void* context, SearchPlace& place, CandidateVerdict verdict) {
    auto& x = *static_cast<Explaining*>(context);
    LoadExplanation& out = x.out;
    const bool ends = verdict == CandidateVerdict::kRefused ||
                      verdict == CandidateVerdict::kDamaged || verdict == CandidateVerdict::kTaken;
    x.last = verdict;
    if (out.placeCount + 1 < kMaxSearchPlaces || (ends && out.placeCount < kMaxSearchPlaces)) {
        out.places[out.placeCount++] = place;
    } else {
        ++out.placesLeftOut;
    }
    if (ends) {
        PutField(out.file, "%s", place.path);
    } else if (Rank(place.content) > x.candidate) {
        x.candidate = Rank(place.content);
        PutField(out.file, "%s", place.path);
        PutField(out.cause, "%s", place.detail);
    }
    return false;
}

// The path that begins the loader's reason ("PATH: invalid ELF header"), when it has one,
// as an absolute path into `out`.
bool PathOfReason(const char* text, char* out, std::size_t size) {
    const char* colon = std::strstr(text, ": ");
    if (colon == nullptr || std::memchr(text, '/', static_cast<std::size_t>(colon - text)) == nullptr) {
        return false;
    }
    const int length = static_cast<int>(colon - text);
    if (text[0] == '/') {
        std::snprintf(out, size, "%.*s", length, text);
        return true;
    }
    char* current = getcwd(nullptr, 0);
    if (current == nullptr) return false;
    const char* relative = text;
    int rest = length;
    while (rest > 2 && relative[0] == '.' && relative[1] == '/') {
        relative += 2;
        rest -= 2;
    }
    std::snprintf(out, size, "%s/%.*s", current, rest, relative);
    std::free(current);
    return true;
}

}  // namespace

void ExplainLoadFailure(const char* fileName, LoadExplanation& out) {
    const int savedErrno = errno;
    const char* reason = dlerror();  // per thread, cleared by the next loader call
    ClearExplanation(out);
    PutField(out.platformText, "%s", reason != nullptr ? reason : "the loader gave no reason");
    PutField(out.architecture, "%s", OwnArchitecture());

    auto* scratch = static_cast<SearchPlace*>(std::malloc(sizeof(SearchPlace)));
    Explaining x{out, 0, CandidateVerdict::kGoOn};
    if (scratch == nullptr || !WalkSearch(fileName, *scratch, Note, &x)) {
        std::free(scratch);
        out.kind = LoadFailureKind::kOther;
        PutField(out.cause, "the loader refused it; its search could not be retraced");
        errno = savedErrno;
        return;
    }
    std::free(scratch);
    const SearchPlace* stop = out.placeCount > 0 ? &out.places[out.placeCount - 1] : nullptr;
    switch (x.last) {
        case CandidateVerdict::kTaken:
            // No reason from the loader: the guard may have refused the load for a library
            // (in another copy of this code, such as a tool's, it is judged again here).
            if (reason == nullptr && !HasDamagedLibrary(out.file)) SafeToLoad(fileName);
            if (const DamagedLibrary* library = TakeDamagedLibrary(out.file)) {
                ExplainDamagedLibrary(*library, out);
            } else {
                ReadPlatformText(fileName, out);
            }
            break;
        case CandidateVerdict::kDamaged:
            // The guard before the load refused this file (SafeToLoad): the loader never saw
            // it, and any reason it holds is older.
            PutField(out.platformText, "not handed to the loader, which would hang or crash on it");
            [[fallthrough]];
        case CandidateVerdict::kRefused:
            if (stop->content == PlaceContent::kDirectory) {
                out.kind = LoadFailureKind::kNotAModule;
                PutField(out.cause, "a directory, not a module");
            } else {
                out.kind = stop->content == PlaceContent::kNotReadable
                               ? LoadFailureKind::kNotReadable
                               : LoadFailureKind::kNotAModule;
                PutField(out.cause, "%s", stop->detail);
            }
            break;
        default:
            if (x.candidate == 3) {
                out.kind = LoadFailureKind::kWrongArchitecture;
            } else if (x.candidate == 2) {
                out.kind = LoadFailureKind::kNotReadable;
            } else {
                out.kind = LoadFailureKind::kNotFound;
                if (x.candidate == 0) {
                    PutField(out.cause, "no file of that name in any place searched");
                }
            }
            break;
    }
    // Where the loader's reason names the file it refused, that file is the one to name, even
    // should the retraced search have stopped elsewhere.
    char* named = static_cast<char*>(std::malloc(kExplainedPathBytes));
    if (named != nullptr && x.last != CandidateVerdict::kTaken &&
        PathOfReason(out.platformText, named, kExplainedPathBytes) &&
        std::strcmp(named, out.file) != 0) {
        PutField(out.file, "%s", named);
        out.kind = LoadFailureKind::kOther;
        PutField(out.cause, "the loader refused it");
    }
    std::free(named);
    errno = savedErrno;
}

}  // namespace ztdev::platform
