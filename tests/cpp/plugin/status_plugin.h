// The plugin's three functions: a status made into a std::error_code, the code of an open, and
// the plugin's own status category.
#pragma once

#include <cstdint>
#include <system_error>

#if defined(_WIN32)
#  if defined(ZTDEV_BUILDING_PLUGIN)
#    define ZTDEV_PLUGIN_API extern "C" __declspec(dllexport)
#  else
#    define ZTDEV_PLUGIN_API extern "C" __declspec(dllimport)
#  endif
#else
#  define ZTDEV_PLUGIN_API extern "C" __attribute__((visibility("default")))
#endif

ZTDEV_PLUGIN_API void ztdev_plugin_status(std::int32_t status, std::error_code* code);
ZTDEV_PLUGIN_API void ztdev_plugin_open(std::int32_t type, std::error_code* code);
ZTDEV_PLUGIN_API const std::error_category* ztdev_plugin_category();
