#include "drivers/card_types.h"

#include "frame/status_names.h"

namespace ztdev::drivers {
namespace {

using frame::kTextSlotBytes;

// Two parallel tables of 100-byte slots indexed by card type. The module name is spelled out,
// never derived from the type name.
const char kTypeNames[kCardTypeCount][kTextSlotBytes] = {
    "ZT1A", "ZT2A", "ZT2B", "MQ505", "MQ5Box",
};
const char kModuleNames[kCardTypeCount][kTextSlotBytes] = {
    "ZT1Ad32.dll", "ZT2Ad32.dll", "ZT2Bd32.dll", "MQ505d32.dll", "MQ5Box.dll",
};

}  // namespace

const char* TypeName(std::int32_t cardType) { return kTypeNames[cardType]; }
const char* ModuleName(std::int32_t cardType) { return kModuleNames[cardType]; }

}  // namespace ztdev::drivers
