#include "frame/explanation_memo.h"

#include <cstdlib>
#include <cstring>

namespace ztdev::frame {
namespace {

using platform::FileIdentity;
using platform::LoadExplanation;

// What an explanation was made from: the file that the platform refused, and for each place
// searched before it the file there or, where there was nothing, the folder (an entry added to
// or removed from a folder changes the folder's identity). The places after the refused file
// did not decide the failure: they are listed only when a failure is first reported, and a
// change of what the repeated failure reports shows in the file or in an earlier place. For a
// module found nowhere every place counts. First of all the platform's search cache, whose
// change may send the name elsewhere though no place changed. Two identities more than places.
constexpr std::size_t kIdentities = platform::kMaxSearchPlaces + 2;

struct Sources {
    std::size_t count = 0;
    FileIdentity identities[kIdentities];
};

bool Same(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified == b.modified;
}

// The folder part of a place's path: everything before its last separator.
void FolderOf(const char* path, char* out, std::size_t size) {
    const char* end = nullptr;
    for (const char* c = path; *c != '\0'; ++c) {
        if (*c == '/' || *c == '\\') end = c;
    }
    std::size_t length = end != nullptr ? static_cast<std::size_t>(end - path) : 0;
    if (end == path) length = 1;  // the root folder
    if (length >= size) length = size - 1;
    std::memcpy(out, path, length);
    out[length] = '\0';
}

// Identities in a fixed order, compared one by one with `known` as they are read: stops at
// the first difference (returns false) when `known` is given.
bool Identify(const LoadExplanation& e, Sources& out, const Sources* known) {
    out.count = 0;
    auto add = [&](const char* path) {
        FileIdentity& identity = out.identities[out.count];
        platform::IdentifyFile(path, identity);
        const bool same = known == nullptr ||
                          (out.count < known->count && Same(identity, known->identities[out.count]));
        ++out.count;
        return same;
    };
    if (const char* cache = platform::SearchCacheFile(); cache != nullptr && !add(cache)) {
        return false;
    }
    // A module found nowhere names no file (or a link to nowhere): only its places count.
    if (e.file[0] != '\0' && !add(e.file)) return false;
    for (std::size_t i = 0; i < e.placeCount && out.count < kIdentities; ++i) {
        const platform::SearchPlace& place = e.places[i];
        if (e.file[0] != '\0' && std::strcmp(place.path, e.file) == 0) break;
        if (place.content != platform::PlaceContent::kNothing) {
            if (!add(place.path)) return false;
            continue;
        }
        char folder[sizeof place.path];
        FolderOf(place.path, folder, sizeof folder);
        if (!add(folder)) return false;
    }
    return known == nullptr || out.count == known->count;
}

// One remembered explanation per module name; the library loads six names, so a name beyond
// the slots (or too long for one) is explained at every failure.
struct Memo {
    char fileName[64];
    LoadExplanation explanation;
    Sources sources;
    bool explained;  // false until the first explanation: a module found nowhere may have no
                     // identity to compare
    char note[kNoteBytes];
};

// On the heap, made at a module's first failure: a record holds paths of the platform's full
// length, and a process that never fails a load should not carry them.
Memo* gMemos[8] = {};
std::size_t gUsed = 0;
LoadExplanation* gUnremembered = nullptr;
Sources gScratch;

Memo* MemoOf(const char* fileName) {
    for (std::size_t i = 0; i < gUsed; ++i) {
        if (std::strcmp(gMemos[i]->fileName, fileName) == 0) return gMemos[i];
    }
    const std::size_t length = std::strlen(fileName);
    if (gUsed == sizeof gMemos / sizeof gMemos[0] || length >= sizeof gMemos[0]->fileName) {
        return nullptr;
    }
    auto* memo = static_cast<Memo*>(std::malloc(sizeof(Memo)));
    if (memo == nullptr) return nullptr;
    std::memcpy(memo->fileName, fileName, length + 1);
    memo->sources.count = 0;
    memo->explained = false;
    memo->note[0] = '\0';
    gMemos[gUsed++] = memo;
    return memo;
}

}  // namespace

const LoadExplanation* ExplainLoadFailureOnce(const char* fileName, char** note) {
    Memo* memo = MemoOf(fileName);
    if (note != nullptr) *note = memo != nullptr ? memo->note : nullptr;
    if (memo == nullptr) {
        if (gUnremembered == nullptr) {
            gUnremembered = static_cast<LoadExplanation*>(std::malloc(sizeof(LoadExplanation)));
            if (gUnremembered == nullptr) return nullptr;
        }
        platform::ExplainLoadFailure(fileName, *gUnremembered);
        return gUnremembered;
    }
    if (memo->explained && Identify(memo->explanation, gScratch, &memo->sources)) {
        return &memo->explanation;
    }
    platform::ExplainLoadFailure(fileName, memo->explanation);
    Identify(memo->explanation, memo->sources, nullptr);
    memo->explained = true;
    memo->note[0] = '\0';
    return &memo->explanation;
}

void ForgetExplanations() {
    for (std::size_t i = 0; i < gUsed; ++i) std::free(gMemos[i]);
    gUsed = 0;
    std::free(gUnremembered);
    gUnremembered = nullptr;
}

}  // namespace ztdev::frame
