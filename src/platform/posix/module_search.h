// The loader's search for a module's file name, retraced by its own rules: the places in its
// order (dlinfo RTLD_DI_SERINFO for the library's own calls, the loader cache before the
// default folders) and, for each candidate file, the verdict that glibc's loader gives it.
// Shared by the explanation of a failed load and the guard before a module's first load.
#pragma once

#include <sys/stat.h>

#include <cstddef>

#include "platform/platform.h"

namespace ztdev::platform {

// What the loader does after looking at one candidate file.
enum class CandidateVerdict : int {
    kGoOn,     // nothing there, not openable for reading, or another class or machine
    kEndList,  // could not be opened for another reason: the rest of this list is skipped
    kRefused,  // opens but is no usable module: the search ends with this file's error
    kDamaged,  // the search ends here, and handing it to the loader would hang or kill the
               // process: not a regular file, or loadable segments that reach past its end
    kTaken,    // the module that the loader loads
};

// Fills in place.content and place.detail for the file at place.path and returns what the
// loader does with it. Never blocks: a FIFO or a device is judged by its type unopened.
// Reads the ELF and program headers only, copied out of the file (never read in place).
// Without `words`, what only a reader needs is not looked at (a link to nowhere is then
// nothing, an absent folder not marked): the verdict is the same. `judged`, when given,
// receives the status of the regular file whose contents were judged.
CandidateVerdict ExamineCandidate(SearchPlace& place, bool words = true,
                                  struct stat* judged = nullptr);

// Called for each place of the search in order, with path, origin, content and detail set;
// returns true to stop the walk.
using PlaceVisitor = bool (*)(void* context, SearchPlace& place, CandidateVerdict verdict);

// Walks the loader's search for the bare `fileName`, or the one place of a name with a slash,
// examining each place with ExamineCandidate and handing it to `visit` in `scratch` (the
// caller's, on the heap: a place is large). The walk itself stops after a place that ends the
// search (kRefused, kDamaged, kTaken). False when the places could not be had (no memory).
bool WalkSearch(const char* fileName, SearchPlace& scratch, PlaceVisitor visit, void* context,
                bool words = true);

// The guard before the first load of a module that is not yet in the process: false when the
// file that the loader would take is damaged (kDamaged); the loader is then not called, and
// the explanation, whose search ends at the same file, says so. A file found sound before and
// unchanged since (the same device, inode, size, modification and change times) is judged by
// its status alone. Keeps errno.
bool SafeToLoad(const char* fileName);

// The path that the loader cache file `cacheFile` (/etc/ld.so.cache for the loader) gives the
// bare `fileName` in this process's ABI, on the heap (the caller frees it); null when none.
char* LoaderCacheEntry(const char* cacheFile, const char* fileName);

// Frees what the guard keeps between loads. For the library's unload.
void ForgetGuardMemory();

// The status that the guard's last look at `path` read, if it read one since the last
// ForgetGuardStatus: a failed load's explanation, made right after, takes it instead of asking
// the system again. Taken once.
bool TakeGuardStatus(const char* path, struct stat& out);
// Forgets that status: at the start of each load, so that no load takes an earlier one's.
void ForgetGuardStatus();

// Reads exactly `size` bytes of the file at `offset`; false when fewer are there.
bool ReadFileAt(int fd, void* out, std::size_t size, long long offset);

// This process's architecture in words, e.g. "64-bit x86-64".
const char* OwnArchitecture();

}  // namespace ztdev::platform
