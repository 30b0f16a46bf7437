// The 13 exported functions. Each only calls its logic; while the trace is on (level error and
// up) it also notes its entry and exit for the check of calls from two threads at once, and at
// level trace writes the call line. While the trace is off an entry point is one level test and
// a tail call of its logic; the watched form is out of line and cold, so it shapes none of the
// fast paths.
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "diagnostics/concurrency.h"
#include "diagnostics/trace.h"
#include "drivers/driver_calls.h"
#include "frame/status_names.h"
#include "memory/memory_calls.h"
#include "platform/compiler.h"
#include "ztdev.h"

using namespace ztdev;
namespace concurrency = diagnostics::concurrency;
using diagnostics::trace::Address;
using diagnostics::trace::kTrace;
using diagnostics::trace::Output;

namespace {

// The line of an exported call at level trace: the call as `format` gives it, then
// " = <status> <name>".
ZTDEV_COLD void Call(std::int32_t status, const char* format, ...) ZTDEV_PRINTF_FORMAT(2, 3);
ZTDEV_COLD void Call(std::int32_t status, const char* format, ...) {
    char call[diagnostics::trace::kLineBytes];
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(call, sizeof call, format, args);  // cut if need be; Line marks it
    va_end(args);
    diagnostics::trace::Line(kTrace, "%s = %d %s", call, status, frame::StatusName(status));
}

inline bool Watched() { return diagnostics::trace::On(diagnostics::trace::kError); }
inline bool Traced() { return diagnostics::trace::On(kTrace); }

ZTDEV_COLD ZTDEV_NOINLINE const char* TracedGetErrorString(int32_t status) {
    const char* name = frame::StatusName(status);
    diagnostics::trace::Line(kTrace, "ZTDevGetErrorString(%d) = \"%s\"", status, name);
    return name;
}

ZTDEV_COLD ZTDEV_NOINLINE int32_t WatchedOpenDriver(int32_t cardType) {
    const concurrency::Entry inside = concurrency::Enter(concurrency::kOpenDriver);
    const int32_t status = drivers::OpenDriver(cardType);
    concurrency::Leave(inside);
    if (Traced()) {
        Call(status, "ZTDevOpenDriver(%d)", cardType);
    }
    return status;
}

ZTDEV_COLD ZTDEV_NOINLINE int32_t WatchedCloseDriver(int32_t cardType) {
    const concurrency::Entry inside = concurrency::Enter(concurrency::kCloseDriver);
    const int32_t status = drivers::CloseDriver(cardType);
    concurrency::Leave(inside);
    if (Traced()) {
        Call(status, "ZTDevCloseDriver(%d)", cardType);
    }
    return status;
}

// The name shows as its address: the lookup line shows it as composed, and the call itself may
// not have read it.
ZTDEV_COLD ZTDEV_NOINLINE int32_t WatchedGetFuncAddr(int32_t cardType, const char* name,
                                                     void** entry, uint8_t useTypeName,
                                                     uint8_t typeNameFirst) {
    const concurrency::Entry inside = concurrency::Enter(concurrency::kGetFuncAddr);
    const int32_t status = drivers::GetFuncAddr(cardType, name, entry, useTypeName, typeNameFirst);
    concurrency::Leave(inside);
    const bool written = status == ZT_OK || status == ZT_NOT_SUPPORT_INTERFACE;
    if (Traced()) {
        Call(status, "ZTDevGetFuncAddr(%d, %s, %s, %u, %u)", cardType, Address(name).text,
             Output(entry, written).text, static_cast<unsigned>(useTypeName),
             static_cast<unsigned>(typeNameFirst));
    }
    return status;
}

ZTDEV_COLD ZTDEV_NOINLINE int32_t WatchedGetCardNumber(int32_t cardType, int32_t* count) {
    const concurrency::Entry inside = concurrency::Enter(concurrency::kGetCardNumber);
    const int32_t status = drivers::GetCardNumber(cardType, count);
    concurrency::Leave(inside);
    if (Traced()) {
        Call(status, "ZTDevGetCardNumber(%d, %s)", cardType, Output(count, status == ZT_OK).text);
    }
    return status;
}

ZTDEV_COLD ZTDEV_NOINLINE int32_t WatchedGetTypeFromIndex(int32_t cardIndex, int32_t* cardType,
                                                          int32_t* indexInType) {
    const concurrency::Entry inside = concurrency::Enter(concurrency::kGetTypeFromIndex);
    const int32_t status = drivers::GetTypeFromIndex(cardIndex, cardType, indexInType);
    concurrency::Leave(inside);
    if (Traced()) {
        Call(status, "ZTDevGetTypeFromIndex(%d, %s, %s)", cardIndex,
             Output(cardType, status == ZT_OK).text, Output(indexInType, status == ZT_OK).text);
    }
    return status;
}

ZTDEV_COLD ZTDEV_NOINLINE int32_t WatchedAllocDynamicMem(void* block) {
    const concurrency::Entry inside = concurrency::Enter(concurrency::kAllocDynamicMem);
    const int32_t status = memory::AllocDynamicMem(block);
    concurrency::Leave(inside);
    if (Traced()) {
        Call(status, "ZTDevAllocDynamicMem(%s)", Address(block).text);
    }
    return status;
}

ZTDEV_COLD ZTDEV_NOINLINE int32_t WatchedFreeDynamicMem(void* block) {
    const concurrency::Entry inside = concurrency::Enter(concurrency::kFreeDynamicMem);
    const int32_t status = memory::FreeDynamicMem(block);
    concurrency::Leave(inside);
    if (Traced()) {
        Call(status, "ZTDevFreeDynamicMem(%s)", Address(block).text);
    }
    return status;
}

ZTDEV_COLD ZTDEV_NOINLINE int32_t WatchedGetStaticMem(uint32_t* word0, uint32_t* word1) {
    const concurrency::Entry inside = concurrency::Enter(concurrency::kGetStaticMem);
    const int32_t status = memory::GetStaticMem(word0, word1);
    concurrency::Leave(inside);
    const bool written = status == ZT_OK || status == ZT_ALLOCATE_DEVICE_MEMORY_ERROR;
    if (Traced()) {
        Call(status, "ZTDevGetStaticMem(%s, %s)", Output(word0, written).text,
             Output(word1, written).text);
    }
    return status;
}

ZTDEV_COLD ZTDEV_NOINLINE int32_t WatchedSetStaticMem(uint32_t setting) {
    const concurrency::Entry inside = concurrency::Enter(concurrency::kSetStaticMem);
    const int32_t status = memory::SetStaticMem(setting);
    concurrency::Leave(inside);
    if (Traced()) {
        Call(status, "ZTDevSetStaticMem(0x%08x)", setting);
    }
    return status;
}

ZTDEV_COLD ZTDEV_NOINLINE int32_t WatchedStaticMemLock(StaticMemLockBlock* block) {
    const concurrency::Entry inside = concurrency::Enter(concurrency::kStaticMemLock);
    const int32_t status = memory::StaticMemLock(block);
    concurrency::Leave(inside);
    if (Traced()) {
        Call(status, "ZTDevStaticMemLock(%s)", Address(block).text);
    }
    return status;
}

ZTDEV_COLD ZTDEV_NOINLINE int32_t WatchedStaticMemUnlock(StaticMemLockBlock* block) {
    const concurrency::Entry inside = concurrency::Enter(concurrency::kStaticMemUnlock);
    const int32_t status = memory::StaticMemUnlock(block);
    concurrency::Leave(inside);
    if (Traced()) {
        Call(status, "ZTDevStaticMemUnlock(%s)", Address(block).text);
    }
    return status;
}

ZTDEV_COLD ZTDEV_NOINLINE int32_t WatchedFillStaticMem(uint32_t first, uint32_t second,
                                                       uint8_t fillValue) {
    const concurrency::Entry inside = concurrency::Enter(concurrency::kFillStaticMem);
    const int32_t status = memory::FillStaticMem(first, second, fillValue);
    concurrency::Leave(inside);
    if (Traced()) {
        Call(status, "ZTDevFillStaticMem(0x%08x, 0x%08x, 0x%02x)", first, second,
             static_cast<unsigned>(fillValue));
    }
    return status;
}

}  // namespace

extern "C" ZTDEV_API const char* ZTDEV_CALL ZTDevGetErrorString(int32_t status) {
    if (Traced()) return TracedGetErrorString(status);
    return frame::StatusName(status);
}

extern "C" ZTDEV_API int32_t ZTDEV_CALL ZTDevOpenDriver(int32_t cardType) {
    if (Watched()) return WatchedOpenDriver(cardType);
    return drivers::OpenDriver(cardType);
}

extern "C" ZTDEV_API int32_t ZTDEV_CALL ZTDevCloseDriver(int32_t cardType) {
    if (Watched()) return WatchedCloseDriver(cardType);
    return drivers::CloseDriver(cardType);
}

extern "C" ZTDEV_API int32_t ZTDEV_CALL ZTDevGetFuncAddr(int32_t cardType, const char* name,
                                                        void** entry, uint8_t useTypeName,
                                                        uint8_t typeNameFirst) {
    if (Watched()) return WatchedGetFuncAddr(cardType, name, entry, useTypeName, typeNameFirst);
    return drivers::GetFuncAddr(cardType, name, entry, useTypeName, typeNameFirst);
}

extern "C" ZTDEV_API int32_t ZTDEV_CALL ZTDevGetCardNumber(int32_t cardType, int32_t* count) {
    if (Watched()) return WatchedGetCardNumber(cardType, count);
    return drivers::GetCardNumber(cardType, count);
}

extern "C" ZTDEV_API int32_t ZTDEV_CALL ZTDevGetTypeFromIndex(int32_t cardIndex,
                                                             int32_t* cardType,
                                                             int32_t* indexInType) {
    if (Watched()) return WatchedGetTypeFromIndex(cardIndex, cardType, indexInType);
    return drivers::GetTypeFromIndex(cardIndex, cardType, indexInType);
}

extern "C" ZTDEV_API int32_t ZTDEV_CALL ZTDevAllocDynamicMem(void* block) {
    if (Watched()) return WatchedAllocDynamicMem(block);
    return memory::AllocDynamicMem(block);
}

extern "C" ZTDEV_API int32_t ZTDEV_CALL ZTDevFreeDynamicMem(void* block) {
    if (Watched()) return WatchedFreeDynamicMem(block);
    return memory::FreeDynamicMem(block);
}

extern "C" ZTDEV_API int32_t ZTDEV_CALL ZTDevGetStaticMem(uint32_t* word0, uint32_t* word1) {
    if (Watched()) return WatchedGetStaticMem(word0, word1);
    return memory::GetStaticMem(word0, word1);
}

extern "C" ZTDEV_API int32_t ZTDEV_CALL ZTDevSetStaticMem(uint32_t setting) {
    if (Watched()) return WatchedSetStaticMem(setting);
    return memory::SetStaticMem(setting);
}

extern "C" ZTDEV_API int32_t ZTDEV_CALL ZTDevStaticMemLock(StaticMemLockBlock* block) {
    if (Watched()) return WatchedStaticMemLock(block);
    return memory::StaticMemLock(block);
}

extern "C" ZTDEV_API int32_t ZTDEV_CALL ZTDevStaticMemUnlock(StaticMemLockBlock* block) {
    if (Watched()) return WatchedStaticMemUnlock(block);
    return memory::StaticMemUnlock(block);
}

extern "C" ZTDEV_API int32_t ZTDEV_CALL ZTDevFillStaticMem(uint32_t first, uint32_t second,
                                                          uint8_t fillValue) {
    if (Watched()) return WatchedFillStaticMem(first, second, fillValue);
    return memory::FillStaticMem(first, second, fillValue);
}
