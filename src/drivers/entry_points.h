// Finding the functions of a loaded driver module, with the type-name decoration on request.
#pragma once

#include <cstdint>

#include "frame/module_access.h"
#include "frame/status_names.h"

namespace ztdev::drivers {

using frame::StatusCode;

// Buffer for a composed entry-point name: 99 characters and the terminator.
using EntryName = char[frame::kTextSlotBytes];

// Composes the lookup name into `out`: the type name before `name` (useTypeName and
// typeNameFirst), after it (useTypeName alone), or `name` alone. False, with `out` holding an
// empty string, when the result would not fit; nothing is written past the buffer.
bool ComposeEntryName(std::int32_t cardType, const char* name, bool useTypeName,
                      bool typeNameFirst, EntryName& out);

// Looks the composed name up in the type's driver module, which must already be loaded:
// -6 with *entry unchanged when it is not; otherwise *entry is set to the address (0) or to
// null (-5, also for a name that does not fit). Takes a valid card type and non-null pointers.
StatusCode ResolveEntry(std::int32_t cardType, const char* name, void** entry, bool useTypeName,
                        bool typeNameFirst);

}  // namespace ztdev::drivers
