// A plugin that makes ztdev status codes with its own copy of ztdev.hpp: a DLL, or a shared
// object built with hidden visibility, so that its status_category() is not the program's.
#include <cstdint>
#include <system_error>

#include "status_plugin.h"
#include "ztdev.hpp"

ZTDEV_PLUGIN_API void ztdev_plugin_status(std::int32_t status, std::error_code* code) {
    *code = static_cast<ztdev::Status>(status);
}

ZTDEV_PLUGIN_API void ztdev_plugin_open(std::int32_t type, std::error_code* code) {
    const ztdev::Driver driver(static_cast<ztdev::CardType>(type), *code);
}

ZTDEV_PLUGIN_API const std::error_category* ztdev_plugin_category() {
    return &ztdev::status_category();
}
