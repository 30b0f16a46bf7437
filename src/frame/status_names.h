// Names of the status codes.
#pragma once

#include <cstdint>

namespace ztdev::frame {

constexpr int kStatusNameSlots = 31;
constexpr int kTextSlotBytes = 100;

// One 100-byte slot per code, zero-padded: slot k names code -k (status_names.cpp).
extern const char kStatusNames[kStatusNameSlots][kTextSlotBytes];
extern const char kUnknownStatus[];

// Name of status code -k in slot k; |status| above 30 gives "ZT_UNKNOWN_STATUS". Inline, so
// that ZTDevGetErrorString is the lookup itself while the trace is off.
inline const char* StatusName(std::int32_t status) {
    // Widen first: the magnitude of INT32_MIN does not fit in 32 bits.
    std::int64_t magnitude = status;
    if (magnitude < 0) magnitude = -magnitude;
    if (magnitude >= kStatusNameSlots) return kUnknownStatus;
    return kStatusNames[magnitude];
}

}  // namespace ztdev::frame
