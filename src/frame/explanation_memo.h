// The explanation of a failed load, made once per module while nothing that it was made from
// has changed. Retracing the platform's search opens and reads files; a module that fails
// again and again for the same cause is explained once, and checked at each failure only by
// the identities (device, inode, size, modification time) of what the explanation examined.
#pragma once

#include <cstddef>

#include "platform/platform.h"

namespace ztdev::frame {

// Room for the text that a caller keeps with a remembered explanation.
constexpr std::size_t kNoteBytes = 2048;

// The explanation of the load of `fileName` that just failed on this thread, to be asked for
// where platform::ExplainLoadFailure would be: the one made at the module's last failure when
// the file it names and every place it searched are as they were then, else a new one.
// Valid until the next call; null when there is no memory for it. `note`, when given, gets
// kNoteBytes of room kept with the explanation, emptied whenever the explanation is made
// anew (so that a text made from it, such as a repeated failure's line, is made once), or
// null when the explanation is not remembered.
const platform::LoadExplanation* ExplainLoadFailureOnce(const char* fileName,
                                                        char** note = nullptr);

// Frees every remembered explanation; for process detach.
void ForgetExplanations();

}  // namespace ztdev::frame
