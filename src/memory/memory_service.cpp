#include "memory/memory_service.h"

#include "frame/library_state.h"
#include "frame/status_names.h"

namespace ztdev::memory {

void TraceAnswer(const char* function, std::int32_t answer, frame::StatusCode status) {
    diagnostics::trace::Line(diagnostics::trace::kInfo, "%s answered %d: %d %s", function,
                       static_cast<int>(answer), status, frame::StatusName(status));
}

void TraceRefusal(const char* function, std::int32_t answer, frame::StatusCode status) {
    diagnostics::trace::Warning("memory service %s refused the request (answered %d): %d %s",
                          function, static_cast<int>(answer), status, frame::StatusName(status));
}

frame::StatusCode QueryStaticMemInfo(frame::StaticMemInfo* info) {
    std::uint32_t word0 = 0;
    std::uint32_t word1 = 0;
    frame::LibraryState& state = frame::State();
    ++state.askingDescription;
    frame::StatusCode status =
        CallServiceTransient<std::uint32_t*, std::uint32_t*>("RvxGetStaticMem", &word0, &word1);
    --state.askingDescription;
    if (status == ZT_INTERNAL_ERROR) status = ZT_ALLOCATE_DEVICE_MEMORY_ERROR;
    info->word0 = word0;
    info->word1 = word1;
    info->valid = status == ZT_OK ? 1 : 0;
    if (diagnostics::trace::On(diagnostics::trace::kInfo)) {
        diagnostics::trace::Line(diagnostics::trace::kInfo,
                           "static memory description 0x%08x 0x%08x: %d %s", word0, word1, status,
                           frame::StatusName(status));
    }
    return status;
}

}  // namespace ztdev::memory
