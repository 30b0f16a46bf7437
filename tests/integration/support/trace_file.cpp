#include "trace_file.h"

#include <cstdlib>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace ztdev::integration {

unsigned long ThisProcess() {
#if defined(_WIN32)
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}

std::string TracePath() {
    const char* setting = std::getenv("ZTDEV_DEBUG_FILE");
    std::string path = setting != nullptr ? setting : "";
    const std::size_t at = path.find("%p");
    if (at != std::string::npos) path.replace(at, 2, std::to_string(ThisProcess()));
    return path;
}

}  // namespace ztdev::integration
