// The 13 exported functions. Each only calls its logic and, at level trace, writes the call
// line. While the trace is off an entry point is one level test and a tail call of its logic;
// the traced form is out of line and cold, so it shapes none of the fast paths.
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "diagnostics/trace.h"
#include "drivers/driver_calls.h"
#include "frame/status_names.h"
#include "memory/memory_calls.h"
#include "platform/compiler.h"
#include "ztdev.h"

using namespace ztdev;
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

inline bool Traced() { return diagnostics::trace::On(kTrace); }

ZTDEV_COLD ZTDEV_NOINLINE const char* TracedGetErrorString(int32_t status) {
    const char* name = frame::StatusName(status);
    diagnostics::trace::Line(kTrace, "ZTDevGetErrorString(%d) = \"%s\"", status, name);
    return name;
}

ZTDEV_COLD ZTDEV_NOINLINE int32_t TracedOpenDriver(int32_t cardType) {
    const int32_t status = drivers::OpenDriver(cardType);
    Call(status, "ZTDevOpenDriver(%d)", cardType);
    return status;
}

ZTDEV_COLD ZTDEV_NOINLINE int32_t TracedCloseDriver(int32_t cardType) {
    const int32_t status = drivers::CloseDriver(cardType);
    Call(status, "ZTDevCloseDriver(%d)", cardType);
    return status;
}

// The name shows as its address: the lookup line shows it as composed, and the call itself may
// not have read it.
ZTDEV_COLD ZTDEV_NOINLINE int32_t TracedGetFuncAddr(int32_t cardType, const char* name,
                                                    void** entry, uint8_t useTypeName,
                                                    uint8_t typeNameFirst) {
    const int32_t status = drivers::GetFuncAddr(cardType, name, entry, useTypeName, typeNameFirst);
    const bool written = status == ZT_OK || status == ZT_NOT_SUPPORT_INTERFACE;
    Call(status, "ZTDevGetFuncAddr(%d, %s, %s, %u, %u)", cardType, Address(name).text,
         Output(entry, written).text, static_cast<unsigned>(useTypeName),
         static_cast<unsigned>(typeNameFirst));
    return status;
}

ZTDEV_COLD ZTDEV_NOINLINE int32_t TracedGetCardNumber(int32_t cardType, int32_t* count) {
    const int32_t status = drivers::GetCardNumber(cardType, count);
    Call(status, "ZTDevGetCardNumber(%d, %s)", cardType, Output(count, status == ZT_OK).text);
    return status;
}

ZTDEV_COLD ZTDEV_NOINLINE int32_t TracedGetTypeFromIndex(int32_t cardIndex, int32_t* cardType,
                                                         int32_t* indexInType) {
    const int32_t status = drivers::GetTypeFromIndex(cardIndex, cardType, indexInType);
    Call(status, "ZTDevGetTypeFromIndex(%d, %s, %s)", cardIndex,
         Output(cardType, status == ZT_OK).text, Output(indexInType, status == ZT_OK).text);
    return status;
}

ZTDEV_COLD ZTDEV_NOINLINE int32_t TracedAllocDynamicMem(void* block) {
    const int32_t status = memory::AllocDynamicMem(block);
    Call(status, "ZTDevAllocDynamicMem(%s)", Address(block).text);
    return status;
}

ZTDEV_COLD ZTDEV_NOINLINE int32_t TracedFreeDynamicMem(void* block) {
    const int32_t status = memory::FreeDynamicMem(block);
    Call(status, "ZTDevFreeDynamicMem(%s)", Address(block).text);
    return status;
}

ZTDEV_COLD ZTDEV_NOINLINE int32_t TracedGetStaticMem(uint32_t* word0, uint32_t* word1) {
    const int32_t status = memory::GetStaticMem(word0, word1);
    const bool written = status == ZT_OK || status == ZT_ALLOCATE_DEVICE_MEMORY_ERROR;
    Call(status, "ZTDevGetStaticMem(%s, %s)", Output(word0, written).text,
         Output(word1, written).text);
    return status;
}

ZTDEV_COLD ZTDEV_NOINLINE int32_t TracedSetStaticMem(uint32_t setting) {
    const int32_t status = memory::SetStaticMem(setting);
    Call(status, "ZTDevSetStaticMem(0x%08x)", setting);
    return status;
}

ZTDEV_COLD ZTDEV_NOINLINE int32_t TracedStaticMemLock(StaticMemLockBlock* block) {
    const int32_t status = memory::StaticMemLock(block);
    Call(status, "ZTDevStaticMemLock(%s)", Address(block).text);
    return status;
}

ZTDEV_COLD ZTDEV_NOINLINE int32_t TracedStaticMemUnlock(StaticMemLockBlock* block) {
    const int32_t status = memory::StaticMemUnlock(block);
    Call(status, "ZTDevStaticMemUnlock(%s)", Address(block).text);
    return status;
}

ZTDEV_COLD ZTDEV_NOINLINE int32_t TracedFillStaticMem(uint32_t first, uint32_t second,
                                                      uint8_t fillValue) {
    const int32_t status = memory::FillStaticMem(first, second, fillValue);
    Call(status, "ZTDevFillStaticMem(0x%08x, 0x%08x, 0x%02x)", first, second,
         static_cast<unsigned>(fillValue));
    return status;
}

}  // namespace

extern "C" ZTDEV_API const char* ZTDEV_CALL ZTDevGetErrorString(int32_t status) {
    if (Traced()) return TracedGetErrorString(status);
    return frame::StatusName(status);
}

extern "C" ZTDEV_API int32_t ZTDEV_CALL ZTDevOpenDriver(int32_t cardType) {
    if (Traced()) return TracedOpenDriver(cardType);
    return drivers::OpenDriver(cardType);
}

extern "C" ZTDEV_API int32_t ZTDEV_CALL ZTDevCloseDriver(int32_t cardType) {
    if (Traced()) return TracedCloseDriver(cardType);
    return drivers::CloseDriver(cardType);
}

extern "C" ZTDEV_API int32_t ZTDEV_CALL ZTDevGetFuncAddr(int32_t cardType, const char* name,
                                                        void** entry, uint8_t useTypeName,
                                                        uint8_t typeNameFirst) {
    if (Traced()) return TracedGetFuncAddr(cardType, name, entry, useTypeName, typeNameFirst);
    return drivers::GetFuncAddr(cardType, name, entry, useTypeName, typeNameFirst);
}

extern "C" ZTDEV_API int32_t ZTDEV_CALL ZTDevGetCardNumber(int32_t cardType, int32_t* count) {
    if (Traced()) return TracedGetCardNumber(cardType, count);
    return drivers::GetCardNumber(cardType, count);
}

extern "C" ZTDEV_API int32_t ZTDEV_CALL ZTDevGetTypeFromIndex(int32_t cardIndex,
                                                             int32_t* cardType,
                                                             int32_t* indexInType) {
    if (Traced()) return TracedGetTypeFromIndex(cardIndex, cardType, indexInType);
    return drivers::GetTypeFromIndex(cardIndex, cardType, indexInType);
}

extern "C" ZTDEV_API int32_t ZTDEV_CALL ZTDevAllocDynamicMem(void* block) {
    if (Traced()) return TracedAllocDynamicMem(block);
    return memory::AllocDynamicMem(block);
}

extern "C" ZTDEV_API int32_t ZTDEV_CALL ZTDevFreeDynamicMem(void* block) {
    if (Traced()) return TracedFreeDynamicMem(block);
    return memory::FreeDynamicMem(block);
}

extern "C" ZTDEV_API int32_t ZTDEV_CALL ZTDevGetStaticMem(uint32_t* word0, uint32_t* word1) {
    if (Traced()) return TracedGetStaticMem(word0, word1);
    return memory::GetStaticMem(word0, word1);
}

extern "C" ZTDEV_API int32_t ZTDEV_CALL ZTDevSetStaticMem(uint32_t setting) {
    if (Traced()) return TracedSetStaticMem(setting);
    return memory::SetStaticMem(setting);
}

extern "C" ZTDEV_API int32_t ZTDEV_CALL ZTDevStaticMemLock(StaticMemLockBlock* block) {
    if (Traced()) return TracedStaticMemLock(block);
    return memory::StaticMemLock(block);
}

extern "C" ZTDEV_API int32_t ZTDEV_CALL ZTDevStaticMemUnlock(StaticMemLockBlock* block) {
    if (Traced()) return TracedStaticMemUnlock(block);
    return memory::StaticMemUnlock(block);
}

extern "C" ZTDEV_API int32_t ZTDEV_CALL ZTDevFillStaticMem(uint32_t first, uint32_t second,
                                                          uint8_t fillValue) {
    if (Traced()) return TracedFillStaticMem(first, second, fillValue);
    return memory::FillStaticMem(first, second, fillValue);
}
