// Where the library's trace goes in a test program that sets ZTDEV_DEBUG_FILE.
#pragma once

#include <string>

namespace ztdev::integration {

// This process's id as the trace shows it.
unsigned long ThisProcess();

// ZTDEV_DEBUG_FILE with "%p" replaced by this process's id; "" when it is not set.
std::string TracePath();

}  // namespace ztdev::integration
