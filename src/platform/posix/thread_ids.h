// The thread ids of the trace (diagnostics.cpp), kept in a thread-specific value.
#pragma once

namespace ztdev::platform {

// Deletes the thread-specific key that ThreadId keeps the ids in; for the library's unload.
void ForgetThreadIds();

}  // namespace ztdev::platform
