// Process attach and detach on Windows: the loader's notifications to DllMain.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/platform.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            ztdev::frame::ProcessAttach();
            break;
        case DLL_PROCESS_DETACH:
            ztdev::frame::ProcessDetach();
            break;
        default:  // thread attach and detach: nothing to do
            break;
    }
    return TRUE;  // the library never refuses to be loaded
}
