/* The memory service module "Rvxmemsv.dll" for the benchmarks: all seven functions, each
 * answering success, with the lock handing out an address inside a buffer of its own. */
#include <stdint.h>
#include <string.h>

#include "ztdev.h"

static unsigned char gStaticMemory[4096];

int32_t RvxDynamicMemAlloc(void* block) { return block != NULL; }

int32_t RvxDynamicMemFree(void* block) { return block != NULL; }

int32_t RvxGetStaticMem(uint32_t* word0, uint32_t* word1) {
    *word0 = (uint32_t)sizeof(gStaticMemory);
    *word1 = 1;
    return 1;
}

int32_t RvxSetStaticMem(uint32_t setting) { return setting != 0xFFFFFFFFu; }

int32_t RvxStaticMemLock(StaticMemLockBlock* block) {
    block->allocated = 1;
    block->lockedAddress = gStaticMemory;
    return 1;
}

int32_t RvxStaticMemUnlock(StaticMemLockBlock* block) {
    block->lockedAddress = NULL;
    return 1;
}

int32_t RvxFillStaticMem(uint32_t offset, uint32_t length, uint32_t value) {
    if (offset > sizeof(gStaticMemory) || length > sizeof(gStaticMemory) - offset) return 0;
    memset(gStaticMemory + offset, (int)(value & 0xFFu), length);
    return 1;
}
