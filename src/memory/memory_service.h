// The binding to the memory service module: its file name, its functions, and the transient
// calls that reach it.
#pragma once

#include "frame/library_state.h"
#include "frame/module_access.h"

namespace ztdev::memory {

constexpr const char kServiceModule[] = "Rvxmemsv.dll";

// The call of a service function that takes `Args` and answers nonzero for success, mapped to
// 0, or to -30 for a zero answer.
template <class... Args>
auto AnsweredCall(Args... args) {
    return [=](void* address) {
        const auto call = frame::AsFunction<std::int32_t(Args...)>(address);
        return call(args...) != 0 ? ZT_OK : ZT_INTERNAL_ERROR;
    };
}

// Transient call of such a function: -5 or -6 when it cannot be reached.
template <class... Args>
frame::StatusCode CallServiceTransient(const char* function, Args... args) {
    return frame::CallTransient(kServiceModule, function, AnsweredCall<Args...>(args...));
}

// Use-if-loaded call of such a function: -5 or -6 when it cannot be reached.
template <class... Args>
frame::StatusCode CallServiceIfLoaded(const char* function, Args... args) {
    return frame::CallIfLoaded(kServiceModule, function, AnsweredCall<Args...>(args...));
}

// Asks the service for the static-memory description; always fills *info (words 0 when the
// service cannot be reached, valid 1 only on success). Returns 0, -1, -5 or -6.
frame::StatusCode QueryStaticMemInfo(frame::StaticMemInfo* info);

}  // namespace ztdev::memory
