#include "drivers/entry_points.h"

#include <cstring>

#include "drivers/card_types.h"
#include "drivers/driver_calls.h"
#include "diagnostics/trace.h"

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
    } else if (diagnostics::trace::On(diagnostics::trace::kInfo)) {
        diagnostics::trace::Line(diagnostics::trace::kInfo,
                           "lookup in \"%s\" not made: the name would be longer than %d "
                           "characters",
                           moduleName, static_cast<int>(sizeof(EntryName) - 1));
    }
    *entry = address;
    return address != nullptr ? ZT_OK : ZT_NOT_SUPPORT_INTERFACE;
}

std::int32_t GetFuncAddr(std::int32_t cardType, const char* name, void** entry,
                         std::uint8_t useTypeName, std::uint8_t typeNameFirst) {
    if (!IsCardType(cardType)) return ZT_PARAMETER_OUT_OF_BOUND;
    if (name == nullptr || entry == nullptr) return ZT_PARAMETER_INVALID;
    return ResolveEntry(cardType, name, entry, useTypeName != 0, typeNameFirst != 0);
}

std::int32_t CloseDriver(std::int32_t cardType) {
    if (!IsCardType(cardType)) return ZT_PARAMETER_OUT_OF_BOUND;
    return frame::ReleaseModule(ModuleName(cardType));
}

}  // namespace ztdev::drivers

