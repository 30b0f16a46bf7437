// Spellings that differ between compilers, for what standard C++ cannot say.
#pragma once

// Keeps a function out of line, so that its callers' fast paths stay small.
#if defined(_MSC_VER)
#  define ZTDEV_NOINLINE __declspec(noinline)
#else
#  define ZTDEV_NOINLINE __attribute__((noinline))
#endif

// Marks a function as rarely called (the trace's line writers), so that it is laid out away from
// the hot code and its callers' fast paths are not shaped around it.
#if defined(__GNUC__) || defined(__clang__)
#  define ZTDEV_COLD __attribute__((cold))
#else
#  define ZTDEV_COLD
#endif

// A condition that is almost always false (the trace being on), for the branch layout.
#if defined(__GNUC__) || defined(__clang__)
#  define ZTDEV_UNLIKELY(condition) __builtin_expect(!!(condition), 0)
#else
#  define ZTDEV_UNLIKELY(condition) (condition)
#endif

// Checks a function's printf-style format string (argument number `formatIndex`) against the
// arguments from number `firstIndex` on.
#if defined(__GNUC__) || defined(__clang__)
#  define ZTDEV_PRINTF_FORMAT(formatIndex, firstIndex) \
    __attribute__((format(printf, formatIndex, firstIndex)))
#else
#  define ZTDEV_PRINTF_FORMAT(formatIndex, firstIndex)
#endif
