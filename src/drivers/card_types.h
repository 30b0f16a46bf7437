// The card-type table: per card type, the name that decorates its driver's function names and
// the bare file name of its driver module.
#pragma once

#include <cstdint>

namespace ztdev::drivers {

constexpr std::int32_t kCardTypeCount = 5;

constexpr bool IsCardType(std::int32_t cardType) {
    return cardType >= 0 && cardType < kCardTypeCount;
}

// Both take a valid card type (IsCardType).
const char* TypeName(std::int32_t cardType);
const char* ModuleName(std::int32_t cardType);

}  // namespace ztdev::drivers
