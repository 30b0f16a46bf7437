// The services the library takes from the platform. Exactly one of three implementations is
// linked in: platform/win32/ (ztdev.dll), platform/posix/ (libztdev.so), or the in-memory fake
// of the unit tests (tests/support/fake_platform.cpp). The layers above include this header and
// the diagnostics words; nothing here includes a layer above it.
#pragma once

#include <cstddef>

namespace ztdev::platform {

// A module mapped into the process; never kept beyond one operation.
using ModuleHandle = void*;

// Loads a module by bare file name through the platform's ordinary module search and adds one
// reference to it; a module already loaded under that name (its path's last component, or on
// Linux its SONAME) is taken as it is, without a search. Null when it cannot be loaded.
ModuleHandle LoadModuleFile(const char* fileName);

// The module if it is already loaded in the process under that name, wherever it was loaded
// from, else null. Never loads, never searches, never changes the module's reference count.
ModuleHandle FindLoadedModule(const char* fileName);

// Drops one reference; the platform unloads the module when its last reference goes.
void ReleaseModuleHandle(ModuleHandle module);

// Address of the function that the module itself exports under exactly this name, or null.
// Symbols that the module merely imports from its dependencies are not found.
void* LookupExport(ModuleHandle module, const char* name);

// A small heap cell; null when the heap is exhausted.
void* AllocateCell(std::size_t bytes);
void FreeCell(void* cell);

// Shows the out-of-memory message (caption "Error", the given text, an OK button) and returns
// once the user has acknowledged it.
void ShowErrorMessage(const char* text);

}  // namespace ztdev::platform

// Diagnostics for the opt-in trace (posix/diagnostics.cpp, win32/diagnostics.cpp). None of
// these loads, finds or releases a module or changes a reference count.
namespace ztdev::platform {

// Copies the value of an environment setting into `out` (always terminated when size > 0).
// Returns its full length, which is size or more when it was cut, or -1 when it is not set.
// On Linux the value is taken only through secure_getenv (unset in set-user-ID programs).
long ReadSetting(const char* name, char* out, std::size_t size);

// The process id, for "%p" in the trace file's path and on every trace line.
unsigned long ProcessId();

// The calling thread's id as the system's tools show it (gettid on Linux, the thread id on
// Windows), for the check of calls made from two threads at once. Cheap: asked at every call
// while the trace is on.
unsigned long ThreadId();

// Full paths of this library's own file and of the program's file, for the trace's first
// line. Return the length written, 0 when not known.
std::size_t LibraryPath(char* out, std::size_t size);
std::size_t ProgramPath(char* out, std::size_t size);

// Makes the file at `path` the trace destination, appended to and never followed through a
// symbolic link on Linux. False, with the platform's reason in `reason` and the destination
// left at standard error, when it cannot be opened.
bool OpenTraceFile(const char* path, char* reason, std::size_t size);
// Back to standard error; closes the file if one is open.
void CloseTraceFile();

// Writes one finished trace line with a single write: to the trace file when one is open,
// otherwise to standard error; on Windows also to the debugger (OutputDebugStringA).
void WriteTraceLine(const char* line, std::size_t length);

// Writes one line to standard error whatever the destination (the trace's own warnings).
void WriteStandardError(const char* line, std::size_t length);

// The full path of the file that a loaded module was mapped from. Returns the length written,
// 0 when it is not known.
std::size_t ModulePath(ModuleHandle module, char* out, std::size_t size);

}  // namespace ztdev::platform

// Planted modules (posix/current_folder.cpp, win32/current_folder.cpp).
namespace ztdev::platform {

// Whether the platform's search took the loaded module from the process's current folder,
// where whoever can write there can plant a module: on Linux through an empty or "." entry of
// LD_LIBRARY_PATH, on Windows from the current directory when it is not the program's folder.
// Leaves errno and the thread's last error as they were.
bool LoadedFromCurrentFolder(ModuleHandle module);

}  // namespace ztdev::platform

// The explanation of a failed load (posix/load_explanation.cpp,
// win32/load_explanation.cpp):
// the platform's search for the file name retraced in the platform's order, and what each
// place holds. Made only after a load failed, and only for the trace or ztdevinfo; it opens
// files to read their headers but never loads, finds or releases a module.
namespace ztdev::platform {

// Why the module did not load; the words are KindWord's (diagnostics/load_explanation.cpp).
enum class LoadFailureKind : int {
    kNotFound,
    kNotReadable,
    kNotAModule,
    kWrongArchitecture,
    kMissingDependency,
    kMissingFunction,
    kInitFailed,
    kOther,
};

// What one place of the search holds under the file name.
enum class PlaceContent : int {
    kNothing,
    kDirectory,
    kNotReadable,
    kNotAModule,
    kWrongArchitecture,
    kModule,        // a module for this process
    kDanglingLink,  // a symbolic link whose target does not exist
};

// Room for a path in the explanation: the longest path the platform opens (PATH_MAX on
// Linux), so that a path is never cut before it is examined.
constexpr std::size_t kExplainedPathBytes = 4096;

// Places listed; the search itself examines every place, and the ones past this are counted
// in placesLeftOut.
constexpr std::size_t kMaxSearchPlaces = 32;

struct SearchPlace {
    char path[kExplainedPathBytes];  // the file looked for: the place's folder and the file name
    const char* origin;  // where the place comes from, e.g. "LD_LIBRARY_PATH", "PATH"
    PlaceContent content;
    char detail[kExplainedPathBytes + 128];  // what is there in words, e.g. "permission denied"
};

// Large (a few hundred KiB): callers keep it on the heap, never on a thread's stack.
struct LoadExplanation {
    LoadFailureKind kind;
    char file[kExplainedPathBytes];  // the file that the platform stopped at; "" when none
    char cause[kExplainedPathBytes + 256];  // the cause in plain words
    char missing[kExplainedPathBytes];      // the library or function that is missing, or ""
    char needs[kExplainedPathBytes];        // the file that needs it, or ""
    char platformText[kExplainedPathBytes + 512];  // the platform's own reason
    char architecture[64];   // this process's architecture in words, e.g. "64-bit x86-64"
    std::size_t placeCount;  // places listed; placesLeftOut more were searched but not listed
    std::size_t placesLeftOut;
    SearchPlace places[kMaxSearchPlaces];
};

// Empties the record without a temporary copy of it (too large for a stack). Places are
// filled in whole as they are added.
inline void ClearExplanation(LoadExplanation& out) {
    out.kind = LoadFailureKind::kNotFound;
    out.file[0] = out.cause[0] = out.missing[0] = out.needs[0] = '\0';
    out.platformText[0] = out.architecture[0] = '\0';
    out.placeCount = 0;
    out.placesLeftOut = 0;
}

// Explains the load of `fileName` that just failed on this thread: must be called right after
// the failed LoadModuleFile (or the same platform load), before any other loader call. Leaves
// the thread's error state as the load set it. Uses little stack (a few KiB): its work space
// is on the heap.
void ExplainLoadFailure(const char* fileName, LoadExplanation& out);

}  // namespace ztdev::platform

// File identities (posix/file_identity.cpp, win32/file_identity.cpp), which tell the library
// when what it learnt of a failed load may have changed.
namespace ztdev::platform {

// What identifies a file or folder and its content without reading it: its device and inode
// (zero where the platform has none), its size and its last modification time. Any change of
// a folder's entries changes the folder's modification time.
struct FileIdentity {
    unsigned long long device;
    unsigned long long inode;
    unsigned long long size;
    unsigned long long modified;  // nanoseconds or the platform's own ticks
};

// The identity of what `path` names (symbolic links followed, as the loader follows them);
// false, with `out` zeroed, when it names nothing that can be examined. Never opens the file;
// leaves errno and the thread's last error as they were.
bool IdentifyFile(const char* path, FileIdentity& out);

// The file that the platform's search consults for every name besides the places it lists
// (Linux: the loader cache, which can send a name to a folder outside the search path); null
// where there is none. A change of it may change where any module is found.
const char* SearchCacheFile();

}  // namespace ztdev::platform

// The process notifications that the platform's load and unload hooks deliver to the library
// (posix/lifetime.cpp, win32/lifetime.cpp). Defined by the library state
// (frame/library_state.cpp), which also declares them for the layers above.
namespace ztdev::frame {

void ProcessAttach();
void ProcessDetach();

}  // namespace ztdev::frame
