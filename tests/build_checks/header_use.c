/*
 * ztdev.h as a strict C99 client sees it: every declaration used with its exact type, and the
 * layout of StaticMemLockBlock checked at compile time.
 */
#include "header_use.h"

#include <stddef.h>

#include "ztdev.h"

#define CHECK(name, cond) typedef char check_##name[(cond) ? 1 : -1]
CHECK(reserved0, offsetof(StaticMemLockBlock, reserved0) == 0);
CHECK(request, offsetof(StaticMemLockBlock, request) == 4);
CHECK(lockedAddress, offsetof(StaticMemLockBlock, lockedAddress) == 8);
CHECK(reserved16, offsetof(StaticMemLockBlock, reserved16) == 16);
CHECK(allocated, offsetof(StaticMemLockBlock, allocated) == 24);
CHECK(reserved28, offsetof(StaticMemLockBlock, reserved28) == 28);
CHECK(lockExtra, offsetof(StaticMemLockBlock, lockExtra) == 32);
CHECK(size, sizeof(StaticMemLockBlock) >= 40);

static const int32_t kStatusCodes[] = {
    ZT_OK, ZT_ALLOCATE_DEVICE_MEMORY_ERROR, ZT_LOCK_DEVICE_MEMORY_ERROR,
    ZT_ACCESS_DEVICE_MEMORY_DENIED, ZT_PARAMETER_INVALID, ZT_NOT_SUPPORT_INTERFACE,
    ZT_OPEN_DRIVER_FAILED, ZT_CARD_HANDLE_INVALID, ZT_NO_CARD_FOUND, ZT_HW_MAP_MEMORY_ERROR,
    ZT_NOT_ENOUGH_SYSTEM_MEMORY, ZT_HW_INIT_ERROR, ZT_PARAMETER_OUT_OF_BOUND,
    ZT_HW_INIT_I2C_ERROR, ZT_HW_INIT_AD_ERROR, ZT_HW_BOARD_TYPE_ERROR, ZT_SNAP_SHOT_TIME_OUT,
    ZT_INIT_DDRAW_ERROR, ZT_IN_WORK, ZT_NOT_START_CAPTURE, ZT_NOT_START_CAPTURE_EX,
    ZT_NOT_START_SNAP, ZT_NOT_START_SNAP_EX, ZT_NOT_OPEN_SNAP_EX, ZT_VIDEO_FORMAT_INVALID,
    ZT_NOT_SUPPORT_CARD_TYPE, ZT_FILE_CREATE_ERROR, ZT_FILE_INVALID, ZT_VGA_BASE_INVALID,
    ZT_VIDEO_WINDOW_INVALID, ZT_INTERNAL_ERROR};

static const int32_t kCardTypes[] = {ZT_CARD_TYPE_ZT1A, ZT_CARD_TYPE_ZT2A, ZT_CARD_TYPE_ZT2B,
                                     ZT_CARD_TYPE_MQ505, ZT_CARD_TYPE_MQ5BOX};

int ztdev_header_use_c99(void) {
    /* Each function through a pointer of exactly its declared type. */
    const char* (*errorString)(int32_t) = ZTDevGetErrorString;
    int32_t (*openDriver)(int32_t) = ZTDevOpenDriver;
    int32_t (*closeDriver)(int32_t) = ZTDevCloseDriver;
    int32_t (*getFuncAddr)(int32_t, const char*, void**, uint8_t, uint8_t) = ZTDevGetFuncAddr;
    int32_t (*getCardNumber)(int32_t, int32_t*) = ZTDevGetCardNumber;
    int32_t (*getTypeFromIndex)(int32_t, int32_t*, int32_t*) = ZTDevGetTypeFromIndex;
    int32_t (*allocDynamicMem)(void*) = ZTDevAllocDynamicMem;
    int32_t (*freeDynamicMem)(void*) = ZTDevFreeDynamicMem;
    int32_t (*getStaticMem)(uint32_t*, uint32_t*) = ZTDevGetStaticMem;
    int32_t (*setStaticMem)(uint32_t) = ZTDevSetStaticMem;
    int32_t (*staticMemLock)(StaticMemLockBlock*) = ZTDevStaticMemLock;
    int32_t (*staticMemUnlock)(StaticMemLockBlock*) = ZTDevStaticMemUnlock;
    int32_t (*fillStaticMem)(uint32_t, uint32_t, uint8_t) = ZTDevFillStaticMem;
    int ok;
    size_t i;

    ok = errorString && openDriver && closeDriver && getFuncAddr && getCardNumber &&
         getTypeFromIndex && allocDynamicMem && freeDynamicMem && getStaticMem && setStaticMem &&
         staticMemLock && staticMemUnlock && fillStaticMem;

    /* The status codes are 0 down to -30 in order, the card types 0 to 4. */
    for (i = 0; i < sizeof kStatusCodes / sizeof kStatusCodes[0]; ++i) {
        ok = ok && kStatusCodes[i] == -(int32_t)i;
    }
    for (i = 0; i < sizeof kCardTypes / sizeof kCardTypes[0]; ++i) {
        ok = ok && kCardTypes[i] == (int32_t)i;
    }
    return ok && ZT_CARD_TYPE_COUNT == (int)(sizeof kCardTypes / sizeof kCardTypes[0]);
}
