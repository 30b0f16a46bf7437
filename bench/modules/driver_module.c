/* A driver module for the benchmarks: the count entry point of one card type and one further
 * function for ZTDevGetFuncAddr to find. Built once per card type with ZT_TYPE_NAME (ZT1A, ...)
 * and ZT_CARD_COUNT defined. It uses libc, as a real driver does, so that the loader has a
 * dependency to process and dlsym has one more module to search. */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#define ZT_PASTE2(a, b) a##b
#define ZT_PASTE(a, b) ZT_PASTE2(a, b)
#define ZT_STRING2(a) #a
#define ZT_STRING(a) ZT_STRING2(a)

int32_t ZT_PASTE(ZT_TYPE_NAME, GetCardNumber)(void) { return ZT_CARD_COUNT; }

int32_t ZT_PASTE(ZT_TYPE_NAME, GetDriverName)(char* out, size_t size) {
    return (int32_t)snprintf(out, size, "%s driver", ZT_STRING(ZT_TYPE_NAME));
}
