// What an ELF module's dynamic section tells the loader about the libraries it needs: the
// DT_NEEDED names in order, DT_RPATH, DT_RUNPATH, DT_SONAME and DT_FLAGS_1, read from the
// file (never from a mapping of it).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ztdev::platform {

struct DynamicFacts {
    char* text = nullptr;  // on the heap: the needed names one after another, each ended by
                           // a zero; the other strings point into it too
    unsigned neededCount = 0;
    const char* rpath = nullptr;    // null when the module has none
    const char* runpath = nullptr;
    const char* soname = nullptr;
    std::uint64_t flags1 = 0;       // DT_FLAGS_1, 0 when absent
};

// Reads the facts of the ELF module of this process's class open at `fd`; false (and `out`
// empty) when the file has no readable dynamic section or no memory is left.
bool ReadDynamicFacts(int fd, DynamicFacts& out);
// The same for the file at `path`.
bool ReadDynamicFactsAt(const char* path, DynamicFacts& out);
void FreeDynamicFacts(DynamicFacts& facts);

// The needed name after `name` (the first for null); null after the last.
inline const char* NextNeeded(const DynamicFacts& facts, const char* name, unsigned& index) {
    if (name == nullptr) {
        index = 0;
        return facts.neededCount > 0 ? facts.text : nullptr;
    }
    if (++index >= facts.neededCount) return nullptr;
    while (*name != '\0') ++name;
    return name + 1;
}

// The DT_NEEDED names of the ELF module at `path`, each handed to `take` until it returns
// true; true when one did.
template <class Take>
bool ForEachNeeded(const char* path, Take&& take) {
    DynamicFacts facts;
    if (!ReadDynamicFactsAt(path, facts)) return false;
    bool taken = false;
    unsigned index = 0;
    for (const char* name = NextNeeded(facts, nullptr, index); name != nullptr && !taken;
         name = NextNeeded(facts, name, index)) {
        taken = take(name);
    }
    FreeDynamicFacts(facts);
    return taken;
}

}  // namespace ztdev::platform
