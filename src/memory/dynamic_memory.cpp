// Dynamic memory: each request is one transient call of the memory service; the block is the
// service's and is handed over unchanged.
#include "frame/trace.h"
#include "memory/memory_service.h"

using namespace ztdev;
using frame::trace::kTrace;

namespace {

int32_t CallWithBlock(const char* function, void* block) {
    if (block == nullptr) return ZT_PARAMETER_INVALID;
    return memory::CallServiceTransient<void*>(function, block);
}

// Out of line, so that the calls keep their lean frames while the trace is off.
ZTDEV_COLD ZTDEV_NOINLINE void TraceCall(const char* exported, void* block, int32_t status) {
    frame::trace::Call(status, "%s(%s)", exported, frame::trace::Address(block).text);
}

}  // namespace

extern "C" ZTDEV_API int32_t ZTDEV_CALL ZTDevAllocDynamicMem(void* block) {
    const int32_t status = CallWithBlock("RvxDynamicMemAlloc", block);
    if (frame::trace::On(kTrace)) TraceCall("ZTDevAllocDynamicMem", block, status);
    return status;
}

extern "C" ZTDEV_API int32_t ZTDEV_CALL ZTDevFreeDynamicMem(void* block) {
    const int32_t status = CallWithBlock("RvxDynamicMemFree", block);
    if (frame::trace::On(kTrace)) TraceCall("ZTDevFreeDynamicMem", block, status);
    return status;
}
