// Process attach and detach on ELF platforms: the library's load and unload.
#include "platform/platform.h"
#include "platform/posix/loaded_objects.h"
#include "platform/posix/module_search.h"
#include "platform/posix/thread_ids.h"

namespace {

__attribute__((constructor)) void OnLibraryLoad() { ztdev::frame::ProcessAttach(); }

__attribute__((destructor)) void OnLibraryUnload() {
    ztdev::frame::ProcessDetach();
    ztdev::platform::ForgetLoadedObjects();
    ztdev::platform::ForgetGuardMemory();
    ztdev::platform::ForgetThreadIds();
}

}  // namespace
