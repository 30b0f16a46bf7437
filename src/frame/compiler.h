// Spellings that differ between compilers, for what standard C++ cannot say.
#pragma once

// Keeps a function out of line, so that its callers' fast paths stay small.
#if defined(_MSC_VER)
#  define ZTDEV_NOINLINE __declspec(noinline)
#else
#  define ZTDEV_NOINLINE __attribute__((noinline))
#endif
