/* The simulated memory service's exported functions, with the signatures ztdev calls. */
#ifndef ZTSIM_SERVICE_H
#define ZTSIM_SERVICE_H

#include <stdint.h>

#include "ztdev.h"

#if defined(_WIN32)
#  if defined(ZTSIM_BUILDING_SERVICE)
#    define ZTSIM_SERVICE_API __declspec(dllexport)
#  else
#    define ZTSIM_SERVICE_API __declspec(dllimport)
#  endif
#else
#  define ZTSIM_SERVICE_API __attribute__((visibility("default")))
#endif

ZTSIM_SERVICE_API int32_t RvxDynamicMemAlloc(void* block);
ZTSIM_SERVICE_API int32_t RvxDynamicMemFree(void* block);
ZTSIM_SERVICE_API int32_t RvxGetStaticMem(uint32_t* word0, uint32_t* word1);
ZTSIM_SERVICE_API int32_t RvxSetStaticMem(uint32_t setting);
ZTSIM_SERVICE_API int32_t RvxStaticMemLock(StaticMemLockBlock* block);
ZTSIM_SERVICE_API int32_t RvxStaticMemUnlock(StaticMemLockBlock* block);
/* fillValue arrives as a zero-extended byte; only its low byte counts. */
ZTSIM_SERVICE_API int32_t RvxFillStaticMem(uint32_t first, uint32_t second, uint32_t fillValue);

#endif /* ZTSIM_SERVICE_H */
