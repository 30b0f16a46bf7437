// The opt-in trace: one line per event, "ztdev: <level>: [<pid>] <event>\n", written with a
// single write to standard error or the file named by ZTDEV_DEBUG_FILE. The level comes from
// ZTDEV_DEBUG, read once at process attach; while it is off every hook costs one load and one
// branch. Lines are formatted into a bounded buffer from fixed format strings; text that comes
// from outside (names, paths, the platform's reasons) only ever enters as an escaped argument.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/compiler.h"  // ZTDEV_COLD, ZTDEV_NOINLINE, ZTDEV_PRINTF_FORMAT, ZTDEV_UNLIKELY

namespace ztdev::diagnostics::trace {

enum Level : int {
    kOff = 0,
    kError = 1,  // failed loads, with the platform's reason
    kInfo = 2,   // loads, finds, lookups, releases, the snapshot, service answers
    kTrace = 3,  // every exported call with its arguments and its status
};

// The level of the process; written only by Start and Stop. Atomic because ZTDevGetErrorString
// may be called from any thread at any time; a relaxed load is a plain load.
extern std::atomic<int> gLevel;

inline int Level() { return gLevel.load(std::memory_order_relaxed); }
inline bool On(int level) { return ZTDEV_UNLIKELY(Level() >= level); }

// The level that a ZTDEV_DEBUG value names: "error", "info", "trace" (any case) or a decimal
// number (0 off, 1 to 3, above 3 the highest level); -1 for anything else.
int ParseLevel(const char* text);

// Process attach: reads ZTDEV_DEBUG and ZTDEV_DEBUG_FILE and opens the destination. A value
// of ZTDEV_DEBUG that names no level leaves the trace off and says so once on standard error;
// a file that cannot be opened is reported there too, and the trace goes to standard error.
void Start();

// Process detach: the trace is off and its file closed.
void Stop();

// Writes one line of the given level (not checked against gLevel: callers test On first).
ZTDEV_COLD void Line(int level, const char* format, ...) ZTDEV_PRINTF_FORMAT(2, 3);

// Writes one "warning:" line: a problem worth seeing at level error that is not a failure of
// the call (a module not installed, a module taken from the current folder). Callers test
// On(kError) first.
ZTDEV_COLD void Warning(const char* format, ...) ZTDEV_PRINTF_FORMAT(1, 2);

// True the first time in the process (since Start) that `subject` is reported with this
// `variant`, false after; so that a problem met on every call is explained once. Remembers a
// few dozen subjects; past that every report counts as a first.
bool FirstReport(const char* subject, int variant);

// Room for one line: the prefix, an event with a few escaped arguments, the line break.
constexpr std::size_t kLineBytes = 2048;

// Longest text (in bytes read from the source) that an escaped argument shows; more is cut
// and marked with "...".
constexpr std::size_t kShownBytes = 400;

// `text` made safe for a line: at most `limit` bytes (and never more than kShownBytes) are
// read from it, so it needs no terminator within them. Printable ASCII and valid UTF-8 show as
// they are; control bytes, the C1 control characters, bytes of an invalid UTF-8 sequence, the
// quote and the backslash appear as \xNN, \" and \\. When all `limit` bytes were read the text
// is shown cut, ending in "...". Null shows as NULL.
struct Escaped {
    explicit Escaped(const char* text, std::size_t limit = kShownBytes);
    char text[kShownBytes * 4 + 8];
};

// An address as 0x... in hexadecimal, or NULL; never dereferenced.
struct Address {
    explicit Address(const void* pointer);
    char text[2 + 2 * sizeof(void*) + 1];
};

// An output argument: its address, and " -> <value>" when the call wrote it (only then is it
// read). Counts show in decimal, words in hexadecimal, entries as addresses.
struct Output {
    Output(const std::int32_t* pointer, bool written);
    Output(const std::uint32_t* pointer, bool written);
    Output(void* const* pointer, bool written);
    char text[64];
};

}  // namespace ztdev::diagnostics::trace
