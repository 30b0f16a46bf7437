// ztdev.h as a C++ client sees it (built as C++11 and as C++17): the declarations with their
// exact types, C linkage, and the layout of StaticMemLockBlock.
#include "header_use.h"

#include <cstddef>
#include <type_traits>

#include "ztdev.h"

static_assert(offsetof(StaticMemLockBlock, reserved0) == 0, "reserved0");
static_assert(offsetof(StaticMemLockBlock, request) == 4, "request");
static_assert(offsetof(StaticMemLockBlock, lockedAddress) == 8, "lockedAddress");
static_assert(offsetof(StaticMemLockBlock, reserved16) == 16, "reserved16");
static_assert(offsetof(StaticMemLockBlock, allocated) == 24, "allocated");
static_assert(offsetof(StaticMemLockBlock, reserved28) == 28, "reserved28");
static_assert(offsetof(StaticMemLockBlock, lockExtra) == 32, "lockExtra");
static_assert(sizeof(StaticMemLockBlock) >= 40, "size");
static_assert(std::is_standard_layout<StaticMemLockBlock>::value, "a plain C record");

#define ZTDEV_EXPECT_TYPE(function, type) \
    static_assert(std::is_same<decltype(function), type>::value, #function)
ZTDEV_EXPECT_TYPE(ZTDevGetErrorString, const char*(int32_t));
ZTDEV_EXPECT_TYPE(ZTDevOpenDriver, int32_t(int32_t));
ZTDEV_EXPECT_TYPE(ZTDevCloseDriver, int32_t(int32_t));
ZTDEV_EXPECT_TYPE(ZTDevGetFuncAddr, int32_t(int32_t, const char*, void**, uint8_t, uint8_t));
ZTDEV_EXPECT_TYPE(ZTDevGetCardNumber, int32_t(int32_t, int32_t*));
ZTDEV_EXPECT_TYPE(ZTDevGetTypeFromIndex, int32_t(int32_t, int32_t*, int32_t*));
ZTDEV_EXPECT_TYPE(ZTDevAllocDynamicMem, int32_t(void*));
ZTDEV_EXPECT_TYPE(ZTDevFreeDynamicMem, int32_t(void*));
ZTDEV_EXPECT_TYPE(ZTDevGetStaticMem, int32_t(uint32_t*, uint32_t*));
ZTDEV_EXPECT_TYPE(ZTDevSetStaticMem, int32_t(uint32_t));
ZTDEV_EXPECT_TYPE(ZTDevStaticMemLock, int32_t(StaticMemLockBlock*));
ZTDEV_EXPECT_TYPE(ZTDevStaticMemUnlock, int32_t(StaticMemLockBlock*));
ZTDEV_EXPECT_TYPE(ZTDevFillStaticMem, int32_t(uint32_t, uint32_t, uint8_t));
#undef ZTDEV_EXPECT_TYPE

static_assert(ZT_OK == 0 && ZT_NO_CARD_FOUND == -8 && ZT_INTERNAL_ERROR == -30, "status codes");
static_assert(ZT_CARD_TYPE_ZT1A == 0 && ZT_CARD_TYPE_MQ5BOX == 4 && ZT_CARD_TYPE_COUNT == 5,
              "card types");

// C linkage: each name resolves to the library's export when linked.
extern "C" int ztdev_header_use_cxx(void) {
    const void* const functions[] = {
        reinterpret_cast<const void*>(&ZTDevGetErrorString),
        reinterpret_cast<const void*>(&ZTDevOpenDriver),
        reinterpret_cast<const void*>(&ZTDevCloseDriver),
        reinterpret_cast<const void*>(&ZTDevGetFuncAddr),
        reinterpret_cast<const void*>(&ZTDevGetCardNumber),
        reinterpret_cast<const void*>(&ZTDevGetTypeFromIndex),
        reinterpret_cast<const void*>(&ZTDevAllocDynamicMem),
        reinterpret_cast<const void*>(&ZTDevFreeDynamicMem),
        reinterpret_cast<const void*>(&ZTDevGetStaticMem),
        reinterpret_cast<const void*>(&ZTDevSetStaticMem),
        reinterpret_cast<const void*>(&ZTDevStaticMemLock),
        reinterpret_cast<const void*>(&ZTDevStaticMemUnlock),
        reinterpret_cast<const void*>(&ZTDevFillStaticMem),
    };
    for (const void* function : functions) {
        if (function == nullptr) return 0;
    }
    return 1;
}
