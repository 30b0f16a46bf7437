#include "frame/status_names.h"

#include "frame/trace.h"
#include "ztdev.h"

namespace ztdev::frame {
namespace {

// One 100-byte slot per code, zero-padded: slot k names code -k.
const char kStatusNames[kStatusNameSlots][kTextSlotBytes] = {
    "ZT_OK",
    "ZT_ALLOCATE_DEVICE_MEMORY_ERROR",
    "ZT_LOCK_DEVICE_MEMORY_ERROR",
    "ZT_ACCESS_DEVICE_MEMORY_DENIED",
    "ZT_PARAMETER_INVALID",
    "ZT_NOT_SUPPORT_INTERFACE",
    "ZT_OPEN_DRIVER_FAILED",
    "ZT_CARD_HANDLE_INVALID",
    "ZT_NO_CARD_FOUND",
    "ZT_HW_MAP_MEMORY_ERROR",
    "ZT_NOT_ENOUGH_SYSTEM_MEMORY",
    "ZT_HW_INIT_ERROR",
    "ZT_PARAMETER_OUT_OF_BOUND",
    "ZT_HW_INIT_I2C_ERROR",
    "ZT_HW_INIT_AD_ERROR",
    "ZT_HW_BOARD_TYPE_ERROR",
    "ZT_SNAP_SHOT_TIME_OUT",
    "ZT_INIT_DDRAW_ERROR",
    "ZT_IN_WORK",
    "ZT_NOT_START_CAPTURE",
    "ZT_NOT_START_CAPTURE_EX",
    "ZT_NOT_START_SNAP",
    "ZT_NOT_START_SNAP_EX",
    "ZT_NOT_OPEN_SNAP_EX",
    "ZT_VIDEO_FORMAT_INVALID",
    "ZT_NOT_SUPPORT_CARD_TYPE",
    "ZT_FILE_CREATE_ERROR",
    "ZT_FILE_INVALID",
    "ZT_VGA_BASE_INVALID",
    "ZT_VIDEO_WINDOW_INVALID",
    "ZT_INTERNAL_ERROR",
};

const char kUnknownStatus[] = "ZT_UNKNOWN_STATUS";

}  // namespace

const char* StatusName(std::int32_t status) {
    // Widen first: the magnitude of INT32_MIN does not fit in 32 bits.
    std::int64_t magnitude = status;
    if (magnitude < 0) magnitude = -magnitude;
    if (magnitude >= kStatusNameSlots) return kUnknownStatus;
    return kStatusNames[magnitude];
}

}  // namespace ztdev::frame

extern "C" ZTDEV_API const char* ZTDEV_CALL ZTDevGetErrorString(int32_t status) {
    namespace trace = ztdev::frame::trace;
    const char* name = ztdev::frame::StatusName(status);
    if (trace::On(trace::kTrace)) {
        trace::Line(trace::kTrace, "ZTDevGetErrorString(%d) = \"%s\"", status, name);
    }
    return name;
}
