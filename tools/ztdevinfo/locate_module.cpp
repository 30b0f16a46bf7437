// Where a module is found, or why it does not load, with the platform services that the
// library's trace uses, so that the path, the kind and the reason read exactly as in the trace.
#include <memory>
#include <string>

#include "diagnostics/load_explanation.h"
#include "platform/platform.h"
#include "survey.h"

namespace ztdevinfo {

// Platform halves, in ztdev_api_posix.cpp and ztdev_api_win32.cpp: the library's own way of
// loading a module by file name, a lookup in it, and its release.
void* LoadModuleByName(const char* fileName);
void* LookupFunction(void* library, const char* name);
void ReleaseModule(void* module);

namespace {

void Explain(const char* fileName, ModuleFile& file) {
    // Large for the stack of a tool that may run on a small one: kept on the heap.
    auto explanation = std::make_unique<ztdev::platform::LoadExplanation>();
    ztdev::platform::LoadExplanation& e = *explanation;
    ztdev::platform::ExplainLoadFailure(fileName, e);
    file.reason = e.platformText;
    file.kind = ztdev::diagnostics::KindWord(e.kind);
    file.file = e.file;
    file.cause = e.cause;
    char step[512];
    ztdev::diagnostics::NextStep(e, step, sizeof step);
    file.nextStep = step;
    for (std::size_t i = 0; i < e.placeCount; ++i) {
        const ztdev::platform::SearchPlace& place = e.places[i];
        file.places.push_back({place.path, place.origin, ztdev::diagnostics::ContentWord(place.content),
                               place.detail});
    }
    file.placesNotListed = e.placesLeftOut;
}

// A file found in another folder than --module-dir, which also holds one of that name: the
// platform's search reached the other first.
void NoteShadowing(const char* fileName, const std::string& moduleDir, ModuleFile& file) {
    const std::string& found = file.Loads() ? file.path : file.file;
    if (moduleDir.empty() || found.empty()) return;
    if (AbsoluteFolder(FolderOf(found)) == moduleDir) return;
    const std::string hidden = InFolder(moduleDir, fileName);
    if (!FileExists(hidden)) return;
    file.shadows = hidden;
    if (!file.Loads()) {
        file.nextStep = "the module in " + FolderOf(found) + " shadows " + moduleDir +
                        ": remove or rename " + found;
    }
}

}  // namespace

ModuleFile LocateModule(const char* fileName, const char* countFunction,
                        const std::string& moduleDir) {
    ModuleFile file;
    void* module = LoadModuleByName(fileName);
    if (module == nullptr) {
        Explain(fileName, file);  // right after the failed load, as the explanation needs
        NoteShadowing(fileName, moduleDir, file);
        return file;
    }
    char text[4096];
    if (ztdev::platform::ModulePath(module, text, sizeof text) > 0) file.path = text;
    if (countFunction != nullptr && LookupFunction(module, countFunction) == nullptr) {
        file.countFunction = countFunction;
        file.cause = std::string("no count function ") + countFunction +
                     ", so its cards count 0";
        file.nextStep = "install the driver that belongs to this file name; this file is another "
                        "driver or an old one";
    }
    ReleaseModule(module);
    file.fromCurrentFolder = !file.path.empty() && FromCurrentFolder(file.path);
    NoteShadowing(fileName, moduleDir, file);
    return file;
}

}  // namespace ztdevinfo
