// Dynamic memory: each request is one transient call of the memory service; the block is the
// service's and is handed over unchanged.
#include "memory/memory_service.h"

using namespace ztdev;

extern "C" ZTDEV_API int32_t ZTDEV_CALL ZTDevAllocDynamicMem(void* block) {
    if (block == nullptr) return ZT_PARAMETER_INVALID;
    return memory::CallServiceTransient<void*>("RvxDynamicMemAlloc", block);
}

extern "C" ZTDEV_API int32_t ZTDEV_CALL ZTDevFreeDynamicMem(void* block) {
    if (block == nullptr) return ZT_PARAMETER_INVALID;
    return memory::CallServiceTransient<void*>("RvxDynamicMemFree", block);
}
