// The binding to the memory service module: its file name, its functions, and the transient
// calls that reach it.
#pragma once

#include "frame/library_state.h"
#include "frame/module_access.h"
#include "diagnostics/trace.h"

namespace ztdev::memory {

constexpr const char kServiceModule[] = "Rvxmemsv.dll";

// Trace line of a service function's answer and the status it became; called only while the
// trace is on.
ZTDEV_COLD void TraceAnswer(const char* function, std::int32_t answer,
                               frame::StatusCode status);

// Warning line of a service function that refused a request; called only while the trace is
// on.
ZTDEV_COLD void TraceRefusal(const char* function, std::int32_t answer,
                             frame::StatusCode status);

// The call of a service function that takes `Args` and answers nonzero for success, mapped to
// 0, or to -30 for a zero answer.
template <class... Args>
auto AnsweredCall(const char* function, Args... args) {
    return [=](void* address) {
        const auto call = frame::AsFunction<std::int32_t(Args...)>(address);
        const std::int32_t answer = call(args...);
        const frame::StatusCode status = answer != 0 ? ZT_OK : ZT_INTERNAL_ERROR;
        if (diagnostics::trace::On(diagnostics::trace::kInfo)) TraceAnswer(function, answer, status);
        if (status != ZT_OK && diagnostics::trace::On(diagnostics::trace::kError)) {
            TraceRefusal(function, answer, status);
        }
        return status;
    };
}

// Transient call of such a function: -5 or -6 when it cannot be reached.
template <class... Args>
frame::StatusCode CallServiceTransient(const char* function, Args... args) {
    return frame::CallTransient(kServiceModule, function,
                                AnsweredCall<Args...>(function, args...));
}

// Use-if-loaded call of such a function: -5 or -6 when it cannot be reached.
template <class... Args>
frame::StatusCode CallServiceIfLoaded(const char* function, Args... args) {
    return frame::CallIfLoaded(kServiceModule, function,
                               AnsweredCall<Args...>(function, args...));
}

// Asks the service for the static-memory description; always fills *info (words 0 when the
// service cannot be reached, valid 1 only on success). Returns 0, -1, -5 or -6.
frame::StatusCode QueryStaticMemInfo(frame::StaticMemInfo* info);

}  // namespace ztdev::memory
