// The probe of the loader search agreement test: for a bare file name, the library's retraced
// search (each place and its verdict, written before the loader is called, so that they are
// out even should the loader kill the process), then the real loader's answer, then the
// explanation of a failure. One tab-separated record a line:
//   place VERDICT PATH DETAIL each place the retraced search visits, in order
//   load ok PATH | load error TEXT
//   explained KIND FILE       after a failed load
#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstdlib>

#include "diagnostics/load_explanation.h"
#include "platform/platform.h"
#include "platform/posix/module_search.h"

namespace {

using ztdev::platform::CandidateVerdict;

const char* VerdictWord(CandidateVerdict verdict) {
    switch (verdict) {
        case CandidateVerdict::kGoOn: return "go-on";
        case CandidateVerdict::kEndList: return "end-list";
        case CandidateVerdict::kRefused: return "refused";
        case CandidateVerdict::kDamaged: return "damaged";
        case CandidateVerdict::kTaken: break;
    }
    return "taken";
}

bool PrintPlace(void*, ztdev::platform::SearchPlace& place, CandidateVerdict verdict) {
    std::printf("place\t%s\t%s\t%s\n", VerdictWord(verdict), place.path, place.detail);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 99;
    const char* name = argv[1];
    auto* scratch =
        static_cast<ztdev::platform::SearchPlace*>(std::malloc(sizeof(ztdev::platform::SearchPlace)));
    ztdev::platform::WalkSearch(name, *scratch, PrintPlace, nullptr);
    std::free(scratch);
    std::fflush(stdout);
    void* module = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (module != nullptr) {
        link_map* map = nullptr;
        dlinfo(module, RTLD_DI_LINKMAP, &map);
        std::printf("load\tok\t%s\n", map != nullptr ? map->l_name : "");
        return 0;
    }
    // The reason is read by the explanation itself; the loader's text is in its record.
    auto* explanation = static_cast<ztdev::platform::LoadExplanation*>(
        std::malloc(sizeof(ztdev::platform::LoadExplanation)));
    ztdev::platform::ExplainLoadFailure(name, *explanation);
    std::printf("load\terror\t%s\n", explanation->platformText);
    std::printf("explained\t%s\t%s\n", ztdev::diagnostics::KindWord(explanation->kind),
                explanation->file);
    std::free(explanation);
    return 0;
}
