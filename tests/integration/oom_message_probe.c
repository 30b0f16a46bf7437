/*
 * Runs one exported call while the heap refuses every allocation, and prints its status on
 * standard output: "status <n>". The argument names the call, ZTDevGetStaticMem or
 * ZTDevGetTypeFromIndex. The heap is this program's own malloc, which the library's
 * allocations reach before the C library's; everything else goes through to the C library.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "ztdev.h"

extern void* __libc_malloc(size_t bytes);

static volatile int gRefuse;

void* malloc(size_t bytes) { return gRefuse ? NULL : __libc_malloc(bytes); }

int main(int argc, char** argv) {
    uint32_t word0 = 0;
    uint32_t word1 = 0;
    int32_t type = 0;
    int32_t index = 0;
    int32_t status;
    if (argc != 2) return 2;
    gRefuse = 1;
    if (strcmp(argv[1], "ZTDevGetStaticMem") == 0) {
        status = ZTDevGetStaticMem(&word0, &word1);
    } else if (strcmp(argv[1], "ZTDevGetTypeFromIndex") == 0) {
        status = ZTDevGetTypeFromIndex(1, &type, &index);
    } else {
        gRefuse = 0;
        return 2;
    }
    gRefuse = 0;
    printf("status %d\n", (int)status);
    return 0;
}
