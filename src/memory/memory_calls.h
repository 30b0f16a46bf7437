// The memory calls of the interface as the entry points call them: parameters checked, then
// the memory service or the library state. Results as the exported functions return them.
#pragma once

#include <cstdint>

#include "ztdev.h"

namespace ztdev::memory {

std::int32_t AllocDynamicMem(void* block);
std::int32_t FreeDynamicMem(void* block);
std::int32_t GetStaticMem(std::uint32_t* word0, std::uint32_t* word1);
std::int32_t SetStaticMem(std::uint32_t setting);
std::int32_t StaticMemLock(StaticMemLockBlock* block);
std::int32_t StaticMemUnlock(StaticMemLockBlock* block);
std::int32_t FillStaticMem(std::uint32_t first, std::uint32_t second, std::uint8_t fillValue);

}  // namespace ztdev::memory
