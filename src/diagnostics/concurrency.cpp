#include "diagnostics/concurrency.h"

#include <atomic>

#include "diagnostics/trace.h"
#include "platform/platform.h"

namespace ztdev::diagnostics::concurrency {
namespace {

// The call inside the library that entered last: its thread id above the low 8 bits, its
// Function in them; 0 when none. Each entry puts itself in with one exchange and each exit
// gives back what it found with one compare-exchange, so a call back from a driver on the same
// thread finds its own thread, and a call of another thread finds the one still inside.
std::atomic<std::uint64_t> gInside{0};

// The process that wrote the line, 0 for none: once per process, a child of fork() too.
std::atomic<unsigned long> gReportedBy{0};

const char* Name(std::uint64_t call) {
    static const char* const kNames[] = {
        "?", "ZTDevOpenDriver", "ZTDevCloseDriver", "ZTDevGetFuncAddr", "ZTDevGetCardNumber",
        "ZTDevGetTypeFromIndex", "ZTDevAllocDynamicMem", "ZTDevFreeDynamicMem",
        "ZTDevGetStaticMem", "ZTDevSetStaticMem", "ZTDevStaticMemLock", "ZTDevStaticMemUnlock",
        "ZTDevFillStaticMem"};
    const std::uint64_t function = call & 0xFFu;
    return function < sizeof kNames / sizeof kNames[0] ? kNames[function] : "?";
}

unsigned long long Thread(std::uint64_t call) { return call >> 8; }

ZTDEV_COLD ZTDEV_NOINLINE void Report(std::uint64_t mine, std::uint64_t other) {
    const unsigned long process = platform::ProcessId();
    if (gReportedBy.exchange(process, std::memory_order_relaxed) == process) return;
    trace::Line(trace::kError,
                "%s on thread %llu was called while %s on thread %llu was inside the library: "
                "the library is not synchronised, and the application must serialise its calls "
                "(docs/api-reference.md#threads)",
                Name(mine), Thread(mine), Name(other), Thread(other));
}

}  // namespace

Entry Enter(Function function) {
    const std::uint64_t mine = static_cast<std::uint64_t>(platform::ThreadId()) << 8 | function;
    const std::uint64_t previous = gInside.exchange(mine, std::memory_order_acq_rel);
    if (ZTDEV_UNLIKELY(previous != 0 && Thread(previous) != Thread(mine))) {
        Report(mine, previous);
        // That call is another thread's and may be over before this one leaves: this one
        // gives back nothing, so that the word is not left naming a call no longer inside.
        return {mine, 0};
    }
    return {mine, previous};
}

void Leave(const Entry& entry) {
    // Gives back the call found at entry (the outer call of this thread, if any); when a call
    // of another thread entered since, the word stays that call's.
    std::uint64_t expected = entry.mine;
    gInside.compare_exchange_strong(expected, entry.previous, std::memory_order_acq_rel,
                                    std::memory_order_relaxed);
}

}  // namespace ztdev::diagnostics::concurrency
