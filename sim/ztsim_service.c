/* The simulated memory service "Rvxmemsv.dll": dynamic blocks in host memory and one static
 * region, with the behaviour ztdev_sim_kit.h describes. Its state lives in the core module, so it
 * survives this module's unload; each function answers nonzero for success. */
#define ZTSIM_BUILDING_SERVICE
#include "ztsim_service.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ztdev_sim_kit.h"
#include "ztsim_core.h"

/* The state, with the region made on first use at the configured size. */
static ZtSimServiceState* state(void) {
    ZtSimServiceState* s = ztsim_service_state();
    if (!s->initialised) {
        const uint32_t size = ztsim_static_size_setting();
        s->initialised = 1;
        s->region = size != 0 ? (uint8_t*)calloc(size, 1) : NULL;
        s->regionSize = s->region != NULL ? size : 0;
        if (size != 0 && s->region == NULL) {
            fprintf(stderr,
                    "ztsim: no memory for a static region of %u bytes; starting without one\n",
                    (unsigned)size);
        }
    }
    return s;
}

static size_t find_block(const ZtSimServiceState* s, const void* address) {
    size_t i;
    for (i = 0; i < s->blockCount; ++i) {
        if (s->blocks[i] == address) return i;
    }
    return (size_t)-1;
}

ZTSIM_SERVICE_API int32_t RvxDynamicMemAlloc(void* block) {
    ZtSimDynamicBlock* b = (ZtSimDynamicBlock*)block;
    ZtSimServiceState* s = state();
    void* memory;
    if (ztsim_should_fail("RvxDynamicMemAlloc") || b == NULL) return 0;
    if (b->size == 0 || b->size > ZTSIM_MAX_BYTES) return 0;
    if (s->blockCount == s->blockCapacity) {
        const size_t capacity = s->blockCapacity != 0 ? 2 * s->blockCapacity : 16;
        void** grown = (void**)realloc(s->blocks, capacity * sizeof *grown);
        if (grown == NULL) return 0;
        s->blocks = grown;
        s->blockCapacity = capacity;
    }
    memory = calloc(b->size, 1);
    if (memory == NULL) return 0;
    s->blocks[s->blockCount++] = memory;
    b->address = memory;
    return 1;
}

ZTSIM_SERVICE_API int32_t RvxDynamicMemFree(void* block) {
    ZtSimDynamicBlock* b = (ZtSimDynamicBlock*)block;
    ZtSimServiceState* s = state();
    size_t index;
    if (ztsim_should_fail("RvxDynamicMemFree") || b == NULL) return 0;
    /* Only what this service handed out is freed: a stale or foreign address answers failure. */
    index = find_block(s, b->address);
    if (index == (size_t)-1) return 0;
    free(s->blocks[index]);
    s->blocks[index] = s->blocks[--s->blockCount];
    b->address = NULL;
    return 1;
}

ZTSIM_SERVICE_API int32_t RvxGetStaticMem(uint32_t* word0, uint32_t* word1) {
    ZtSimServiceState* s = state();
    if (ztsim_should_fail("RvxGetStaticMem") || word0 == NULL || word1 == NULL) return 0;
    *word0 = s->regionSize;
    *word1 = s->changes;
    return 1;
}

ZTSIM_SERVICE_API int32_t RvxSetStaticMem(uint32_t setting) {
    ZtSimServiceState* s = state();
    uint8_t* region = NULL;
    if (ztsim_should_fail("RvxSetStaticMem")) return 0;
    /* A held lock keeps its address: the region is not moved under it. */
    if (setting > ZTSIM_MAX_BYTES || s->locks != 0) return 0;
    if (setting != 0) {
        region = (uint8_t*)calloc(setting, 1);
        if (region == NULL) return 0;
    }
    free(s->region);
    s->region = region;
    s->regionSize = setting;
    ++s->changes;
    return 1;
}

ZTSIM_SERVICE_API int32_t RvxStaticMemLock(StaticMemLockBlock* block) {
    ZtSimServiceState* s = state();
    if (block == NULL) return 0;
    if (block->request == 0) {
        block->lockedAddress = NULL;
        block->lockExtra = NULL;
        return 1;
    }
    block->allocated = s->regionSize;
    block->lockedAddress = NULL;
    if (ztsim_should_fail("RvxStaticMemLock")) return 0;
    if (s->regionSize == 0 || block->request > s->regionSize) return 0;
    block->lockedAddress = s->region;
    block->reserved16 = s->regionSize;
    block->lockExtra = NULL;
    ++s->locks;
    return 1;
}

ZTSIM_SERVICE_API int32_t RvxStaticMemUnlock(StaticMemLockBlock* block) {
    ZtSimServiceState* s = state();
    if (ztsim_should_fail("RvxStaticMemUnlock") || block == NULL) return 0;
    if (s->locks == 0 || s->region == NULL || block->lockedAddress != s->region) return 0;
    --s->locks;
    block->lockedAddress = NULL;
    return 1;
}

ZTSIM_SERVICE_API int32_t RvxFillStaticMem(uint32_t first, uint32_t second, uint32_t fillValue) {
    ZtSimServiceState* s = state();
    if (ztsim_should_fail("RvxFillStaticMem")) return 0;
    /* 64-bit sum: first + second cannot wrap around. */
    if ((uint64_t)first + (uint64_t)second > (uint64_t)s->regionSize) return 0;
    if (second != 0) memset(s->region + first, (int)(fillValue & 0xFFu), second);
    return 1;
}
