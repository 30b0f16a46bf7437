#include "drivers/entry_points.h"

#include <cstring>

#include "drivers/card_types.h"
#include "frame/trace.h"

namespace ztdev::drivers {
namespace {

// Appends `text` at `length`; false if the buffer (and its terminator) would overflow.
bool Append(EntryName& out, std::size_t& length, const char* text) {
    const std::size_t room = sizeof(EntryName) - 1 - length;
    const std::size_t size = ::strnlen(text, room + 1);
    if (size > room) return false;
    std::memcpy(out + length, text, size);
    length += size;
    out[length] = '\0';
    return true;
}

}  // namespace

bool ComposeEntryName(std::int32_t cardType, const char* name, bool useTypeName,
                      bool typeNameFirst, EntryName& out) {
    std::size_t length = 0;
    out[0] = '\0';
    bool fits;
    if (!useTypeName) {
        fits = Append(out, length, name);
    } else if (typeNameFirst) {
        fits = Append(out, length, TypeName(cardType)) && Append(out, length, name);
    } else {
        fits = Append(out, length, name) && Append(out, length, TypeName(cardType));
    }
    if (!fits) out[0] = '\0';
    return fits;
}

StatusCode ResolveEntry(std::int32_t cardType, const char* name, void** entry, bool useTypeName,
                        bool typeNameFirst) {
    const char* moduleName = ModuleName(cardType);
    platform::ModuleHandle module = frame::FindModule(moduleName);
    if (module == nullptr) return ZT_OPEN_DRIVER_FAILED;

    EntryName composed;
    void* address = nullptr;
    if (ComposeEntryName(cardType, name, useTypeName, typeNameFirst, composed)) {
        address = frame::LookupSymbol(moduleName, module, composed);
    } else if (frame::trace::On(frame::trace::kInfo)) {
        frame::trace::Line(frame::trace::kInfo,
                           "lookup in \"%s\" not made: the name would be longer than %d "
                           "characters",
                           moduleName, static_cast<int>(sizeof(EntryName) - 1));
    }
    *entry = address;
    return address != nullptr ? ZT_OK : ZT_NOT_SUPPORT_INTERFACE;
}

}  // namespace ztdev::drivers

using namespace ztdev;
using frame::trace::kTrace;
using frame::trace::Output;

namespace {

int32_t GetFuncAddr(int32_t cardType, const char* name, void** entry, uint8_t useTypeName,
                    uint8_t typeNameFirst) {
    if (!drivers::IsCardType(cardType)) return ZT_PARAMETER_OUT_OF_BOUND;
    if (name == nullptr || entry == nullptr) return ZT_PARAMETER_INVALID;
    return drivers::ResolveEntry(cardType, name, entry, useTypeName != 0, typeNameFirst != 0);
}

int32_t CloseDriver(int32_t cardType) {
    if (!drivers::IsCardType(cardType)) return ZT_PARAMETER_OUT_OF_BOUND;
    return frame::ReleaseModule(drivers::ModuleName(cardType));
}

// Out of line, so that the call keeps its lean frame while the trace is off. The name shows as
// its address: the lookup line shows it as composed, and the call itself may not have read it.
ZTDEV_COLD ZTDEV_NOINLINE void TraceGetFuncAddr(int32_t cardType, const char* name,
                                                   void* const* entry, uint8_t useTypeName,
                                                   uint8_t typeNameFirst, int32_t status) {
    const bool written = status == ZT_OK || status == ZT_NOT_SUPPORT_INTERFACE;
    frame::trace::Call(status, "ZTDevGetFuncAddr(%d, %s, %s, %u, %u)", cardType,
                       frame::trace::Address(name).text, Output(entry, written).text,
                       static_cast<unsigned>(useTypeName), static_cast<unsigned>(typeNameFirst));
}

}  // namespace

extern "C" ZTDEV_API int32_t ZTDEV_CALL ZTDevGetFuncAddr(int32_t cardType, const char* name,
                                                        void** entry, uint8_t useTypeName,
                                                        uint8_t typeNameFirst) {
    const int32_t status = GetFuncAddr(cardType, name, entry, useTypeName, typeNameFirst);
    if (frame::trace::On(kTrace)) {
        TraceGetFuncAddr(cardType, name, entry, useTypeName, typeNameFirst, status);
    }
    return status;
}

extern "C" ZTDEV_API int32_t ZTDEV_CALL ZTDevCloseDriver(int32_t cardType) {
    const int32_t status = CloseDriver(cardType);
    if (frame::trace::On(kTrace)) frame::trace::Call(status, "ZTDevCloseDriver(%d)", cardType);
    return status;
}
