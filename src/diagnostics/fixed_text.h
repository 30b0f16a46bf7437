// Formatting into the fixed text fields of the diagnostics records.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "platform/compiler.h"  // ZTDEV_PRINTF_FORMAT

namespace ztdev::diagnostics {

// Text into a fixed field, cut when it does not fit.
inline void FormatField(char* out, std::size_t size, const char* format, ...)
    ZTDEV_PRINTF_FORMAT(3, 4);
inline void FormatField(char* out, std::size_t size, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(out, size, format, args);
    va_end(args);
}

template <std::size_t N, class... Args>
void PutField(char (&out)[N], const char* format, Args... args) {
    FormatField(out, N, format, args...);
}

}  // namespace ztdev::diagnostics
