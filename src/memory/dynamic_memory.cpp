// Dynamic memory: each request is one transient call of the memory service; the block is the
// service's and is handed over unchanged.
#include "memory/memory_calls.h"
#include "memory/memory_service.h"

namespace ztdev::memory {
namespace {

std::int32_t CallWithBlock(const char* function, void* block) {
    if (block == nullptr) return ZT_PARAMETER_INVALID;
    return CallServiceTransient<void*>(function, block);
}

}  // namespace

std::int32_t AllocDynamicMem(void* block) { return CallWithBlock("RvxDynamicMemAlloc", block); }

std::int32_t FreeDynamicMem(void* block) { return CallWithBlock("RvxDynamicMemFree", block); }

}  // namespace ztdev::memory
