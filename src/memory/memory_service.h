// The binding to the memory service module: its file name, its functions, and the transient
// calls that reach it.
#pragma once

#include "frame/library_state.h"
#include "frame/module_access.h"

namespace ztdev::memory {

constexpr const char kServiceModule[] = "Rvxmemsv.dll";

// Transient call of a service function that takes `Args` and answers nonzero for success:
// 0 for success, -30 for a zero answer, -5 or -6 when it cannot be reached.
template <class... Args>
frame::StatusCode CallServiceTransient(const char* function, Args... args) {
    return frame::CallTransient(kServiceModule, function, [&](void* address) {
        const auto call = frame::AsFunction<std::int32_t(Args...)>(address);
        return call(args...) != 0 ? ZT_OK : ZT_INTERNAL_ERROR;
    });
}

// Asks the service for the static-memory description; always fills *info (words 0 when the
// service cannot be reached, valid 1 only on success). Returns 0, -1, -5 or -6.
frame::StatusCode QueryStaticMemInfo(frame::StaticMemInfo* info);

}  // namespace ztdev::memory
