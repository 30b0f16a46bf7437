// Names of the status codes.
#pragma once

#include <cstdint>

namespace ztdev::frame {

constexpr int kStatusNameSlots = 31;
constexpr int kTextSlotBytes = 100;

// Name of status code -k in slot k; |status| above 30 gives "ZT_UNKNOWN_STATUS".
const char* StatusName(std::int32_t status);

}  // namespace ztdev::frame
