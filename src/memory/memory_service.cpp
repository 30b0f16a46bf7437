#include "memory/memory_service.h"

namespace ztdev::memory {

frame::StatusCode QueryStaticMemInfo(frame::StaticMemInfo* info) {
    std::uint32_t word0 = 0;
    std::uint32_t word1 = 0;
    frame::StatusCode status =
        CallServiceTransient<std::uint32_t*, std::uint32_t*>("RvxGetStaticMem", &word0, &word1);
    if (status == ZT_INTERNAL_ERROR) status = ZT_ALLOCATE_DEVICE_MEMORY_ERROR;
    info->word0 = word0;
    info->word1 = word1;
    info->valid = status == ZT_OK ? 1 : 0;
    return status;
}

}  // namespace ztdev::memory
