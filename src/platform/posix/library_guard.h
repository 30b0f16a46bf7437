// The guard before a module's first load, for the libraries that the loader would map with it:
// each DT_NEEDED name is searched by the loader's rules for the object that needs it, and the
// file found is judged as the module itself is; a damaged one (ExamineCandidate's kDamaged)
// refuses the load. Where the retraced search cannot be sure of the loader's, nothing is
// refused.
#pragma once

#include "platform/platform.h"
#include "platform/posix/elf_dynamic.h"
#include "platform/posix/module_search.h"

namespace ztdev::platform {

// False when a library that the loader would map for the sound module at `modulePath`, at any
// depth, is damaged and no object of its name (nor of any library on the way to it) is loaded
// already. `scratch` is the caller's place (`modulePath` may lie in it), overwritten. Called
// by SafeToLoad.
bool LibrariesSafe(const char* modulePath, SearchPlace& scratch);

// What the guard found when it refused a module for one of its libraries.
struct DamagedLibrary {
    char module[kExplainedPathBytes];   // the module refused
    char path[kExplainedPathBytes];     // the damaged library's file
    char name[kExplainedPathBytes];     // the name it is needed by
    char needer[kExplainedPathBytes];   // the library that needs it; "" for the module itself
    char detail[kExplainedPathBytes + 128];  // the library's own verdict, in words
};

// The finding of the guard's last refusal, when it was of the module at `modulePath` for a
// library and has not been forgotten since; taken once.
const DamagedLibrary* TakeDamagedLibrary(const char* modulePath);
// Whether there is such a finding, without taking it.
bool HasDamagedLibrary(const char* modulePath);
// At the start of each load, so that no load takes an earlier one's.
void ForgetDamagedLibrary();
// Frees what the library guard keeps. For the library's unload.
void ForgetLibraryGuardMemory();

// --- the search of one library, from module_search.cpp ---

// Where the loader looks for a needed name, besides what the library's own search list holds.
struct LibrarySearch {
    const char* name;            // the DT_NEEDED name; one with a slash is that path
    const char* const* rpaths;   // the RPATH folders of the needing object and its chain
    std::size_t rpathCount;
    bool libraryChain;           // then the folders of this library's own chain (no RUNPATH)
    const char* const* runpaths; // after LD_LIBRARY_PATH: the needing object's RUNPATH
    std::size_t runpathCount;
    bool defaults;               // then the loader cache and the default folders
};

// The guard's walk of that search: the verdict of the place where it stopped, in `scratch`;
// kGoOn when no place held the library, kEndList when the walk cannot follow the loader's
// (a list ended by a failed open, the library's search list not known).
CandidateVerdict GuardSearchLibrary(const LibrarySearch& search, SearchPlace& scratch);

// The dynamic facts of the file that the guard's last examination took (at `path`), read
// once for its identity; null when they cannot be had.
const DynamicFacts* GuardFactsOfTaken(const char* path);

}  // namespace ztdev::platform
