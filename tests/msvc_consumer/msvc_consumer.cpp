// The MSVC-ABI application of msvc_consumer.c, compiled as C++.
#include "msvc_consumer.c"
