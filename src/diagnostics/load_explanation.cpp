#include "diagnostics/load_explanation.h"

#include <cstdio>
#include <cstring>

namespace ztdev::diagnostics {

using platform::LoadFailureKind;
using platform::PlaceContent;

const char* KindWord(LoadFailureKind kind) {
    switch (kind) {
        case LoadFailureKind::kNotFound: return "not-found";
        case LoadFailureKind::kNotReadable: return "not-readable";
        case LoadFailureKind::kNotAModule: return "not-a-module";
        case LoadFailureKind::kWrongArchitecture: return "wrong-architecture";
        case LoadFailureKind::kMissingDependency: return "missing-dependency";
        case LoadFailureKind::kMissingFunction: return "missing-function";
        case LoadFailureKind::kInitFailed: return "init-failed";
        case LoadFailureKind::kOther: break;
    }
    return "other";
}

const char* ContentWord(PlaceContent content) {
    switch (content) {
        case PlaceContent::kNothing: return "nothing";
        case PlaceContent::kDirectory: return "a directory";
        case PlaceContent::kNotReadable: return "not readable";
        case PlaceContent::kNotAModule: return "not a module";
        case PlaceContent::kWrongArchitecture: return "wrong architecture";
        case PlaceContent::kDanglingLink: return "a link to nowhere";
        case PlaceContent::kModule: break;
    }
    return "a module";
}

namespace {

// Whether the file refused is a folder named like the module.
bool IsDirectory(const platform::LoadExplanation& e) {
    for (std::size_t i = 0; i < e.placeCount; ++i) {
        if (e.places[i].content == PlaceContent::kDirectory &&
            std::strcmp(e.places[i].path, e.file) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::size_t NextStep(const platform::LoadExplanation& e, char* out, std::size_t size) {
    if (size == 0) return 0;
    int length = 0;
    switch (e.kind) {
        case LoadFailureKind::kNotFound:
            length = std::snprintf(out, size,
                                   "install the module, or put the folder that holds it on the "
                                   "module search path");
            break;
        case LoadFailureKind::kNotReadable:
            length = std::snprintf(out, size, "make %s readable by this user", e.file);
            break;
        case LoadFailureKind::kNotAModule:
            length = std::snprintf(out, size,
                                   IsDirectory(e) ? "remove or rename the folder %s"
                                                  : "replace %s by the real module",
                                   e.file);
            break;
        case LoadFailureKind::kWrongArchitecture:
            length = std::snprintf(out, size, "install the %s module in place of %s",
                                   e.architecture, e.file);
            break;
        case LoadFailureKind::kMissingDependency:
            length = std::snprintf(out, size,
                                   "install the missing library %s, or put its folder on the "
                                   "module search path",
                                   e.missing);
            break;
        case LoadFailureKind::kMissingFunction:
            length = std::snprintf(out, size,
                                   "install matching versions of %s and of the library it takes "
                                   "%s from",
                                   e.needs[0] != '\0' ? e.needs : e.file, e.missing);
            break;
        case LoadFailureKind::kInitFailed:
            length = std::snprintf(out, size,
                                   "the module's start-up refused: reinstall it, or see its "
                                   "maker's instructions");
            break;
        case LoadFailureKind::kOther:
            length = std::snprintf(out, size, "see the platform's reason");
            break;
    }
    if (length < 0) return 0;
    return static_cast<std::size_t>(length) < size ? static_cast<std::size_t>(length) : size - 1;
}

}  // namespace ztdev::diagnostics
