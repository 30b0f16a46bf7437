// The words of a failed load's explanation, the same in the trace and in ztdevinfo: the kind
// word of each outcome and the next step for the reader.
#pragma once

#include <cstddef>

#include "platform/platform.h"

namespace ztdev::diagnostics {

// The stable word of a kind: "not-found", "not-readable", "not-a-module",
// "wrong-architecture", "missing-dependency", "missing-function", "init-failed", "other".
const char* KindWord(platform::LoadFailureKind kind);

// The word of what a place holds: "nothing", "a directory", "not readable", "not a module",
// "wrong architecture", "a module", "a link to nowhere".
const char* ContentWord(platform::PlaceContent content);

// One sentence of what to do about it. Returns the length written.
std::size_t NextStep(const platform::LoadExplanation& explanation, char* out, std::size_t size);

}  // namespace ztdev::diagnostics
