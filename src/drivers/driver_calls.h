// The driver calls of the interface as the entry points call them: parameters checked, then
// the card inventory or the entry-point lookup. Results as the exported functions return them.
#pragma once

#include <cstdint>

namespace ztdev::drivers {

std::int32_t OpenDriver(std::int32_t cardType);
std::int32_t CloseDriver(std::int32_t cardType);
std::int32_t GetCardNumber(std::int32_t cardType, std::int32_t* count);
std::int32_t GetTypeFromIndex(std::int32_t cardIndex, std::int32_t* cardType,
                              std::int32_t* indexInType);
std::int32_t GetFuncAddr(std::int32_t cardType, const char* name, void** entry,
                         std::uint8_t useTypeName, std::uint8_t typeNameFirst);

}  // namespace ztdev::drivers
