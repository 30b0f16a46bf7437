// Every access to a driver module or the memory service goes through here, in one of three
// disciplines: transient use (load, find, look up, call, release), use if loaded (find, look
// up, call; never load) and held (ZTDevOpenDriver loads, ZTDevCloseDriver releases).
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/platform.h"
#include "diagnostics/trace.h"
#include "ztdev.h"

namespace ztdev::frame {

namespace trace = diagnostics::trace;

using StatusCode = std::int32_t;

// 0 if the module is loaded afterwards (one reference added), -6 if not.
StatusCode LoadModule(const char* fileName);

// The module if already loaded; never loads, never adds a reference.
platform::ModuleHandle FindModule(const char* fileName);

// Drops one reference if the module is loaded; does nothing otherwise. Always 0.
StatusCode ReleaseModule(const char* fileName);

// The module's own export of exactly this name, or null. `fileName` names the module in the
// trace.
void* LookupSymbol(const char* fileName, platform::ModuleHandle module, const char* name);

// Trace lines of the module accesses; called only while the trace is on. TraceLoad must come
// right after the load, before any other platform call, to catch the platform's reason.
ZTDEV_COLD void TraceLoad(const char* fileName, platform::ModuleHandle module);
ZTDEV_COLD void TraceRelease(const char* fileName, bool released);

// Use if loaded: finds the module (-6 if not loaded), looks `symbol` up (-5 if absent) and
// returns call(address). No reference is taken or dropped.
template <class Call>
StatusCode CallIfLoaded(const char* fileName, const char* symbol, Call&& call) {
    platform::ModuleHandle module = FindModule(fileName);
    if (module == nullptr) return ZT_OPEN_DRIVER_FAILED;
    void* address = LookupSymbol(fileName, module, symbol);
    if (address == nullptr) return ZT_NOT_SUPPORT_INTERFACE;
    return call(address);
}

// Transient use: loads the module for the duration of the call, then gives back exactly the
// reference that this load took. When the load fails nothing of ours is held, so nothing is
// released: a module that someone else holds keeps all of its references. A successful load
// already is the find of the sequence, so its handle serves the lookup directly.
template <class Call>
StatusCode CallTransient(const char* fileName, const char* symbol, Call&& call) {
    platform::ModuleHandle own = platform::LoadModuleFile(fileName);
    if (trace::On(trace::kError)) TraceLoad(fileName, own);
    if (own == nullptr) return CallIfLoaded(fileName, symbol, call);
    StatusCode status = ZT_NOT_SUPPORT_INTERFACE;
    if (void* address = LookupSymbol(fileName, own, symbol)) status = call(address);
    platform::ReleaseModuleHandle(own);
    if (trace::On(trace::kInfo)) TraceRelease(fileName, true);
    return status;
}

// Exported functions are looked up as data addresses; this turns one into the function type
// that the caller knows it has.
template <class Function>
Function* AsFunction(void* address) {
    Function* function;
    static_assert(sizeof(function) == sizeof(address), "function and data pointers differ");
    std::memcpy(&function, &address, sizeof(function));
    return function;
}

}  // namespace ztdev::frame
