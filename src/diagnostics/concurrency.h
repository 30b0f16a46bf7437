// The check for calls made from two threads at once, which the library does not synchronise.
// Runs only while the trace is on (level error and up): each exported call notes its entry and
// its exit with one atomic operation each, and the first time a call enters while a call of
// another thread is inside, one "error:" line names both calls and both threads. A call back
// into the library from a driver or the service, on the thread already inside, is no conflict.
#pragma once

#include <cstdint>

namespace ztdev::diagnostics::concurrency {

// The exported functions that the check watches (ZTDevGetErrorString may be called at any
// time from any thread, and is not watched).
enum Function : std::uint8_t {
    kOpenDriver = 1,
    kCloseDriver,
    kGetFuncAddr,
    kGetCardNumber,
    kGetTypeFromIndex,
    kAllocDynamicMem,
    kFreeDynamicMem,
    kGetStaticMem,
    kSetStaticMem,
    kStaticMemLock,
    kStaticMemUnlock,
    kFillStaticMem,
};

// One exported call inside the library; Enter and Leave only while the trace is on. Plain
// calls rather than a destructor, so that the library needs no unwinding support.
struct Entry {
    std::uint64_t mine;      // this call: its thread and function
    std::uint64_t previous;  // the call it found inside, given back at exit
};
Entry Enter(Function function);
void Leave(const Entry& entry);

}  // namespace ztdev::diagnostics::concurrency
