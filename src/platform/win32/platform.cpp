// Platform services over the Windows module services, the process heap and MessageBoxA.
// This file must not share a translation unit with the module-access layer: windows.h
// declares a LoadModule of its own.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>

#include "platform/platform.h"

namespace ztdev::platform {

ModuleHandle LoadModuleFile(const char* fileName) { return LoadLibraryA(fileName); }

ModuleHandle FindLoadedModule(const char* fileName) { return GetModuleHandleA(fileName); }

void ReleaseModuleHandle(ModuleHandle module) { FreeLibrary(static_cast<HMODULE>(module)); }

void* LookupExport(ModuleHandle module, const char* name) {
    FARPROC proc = GetProcAddress(static_cast<HMODULE>(module), name);
    void* address;
    static_assert(sizeof(address) == sizeof(proc), "function and data pointers differ");
    std::memcpy(&address, &proc, sizeof(address));
    return address;
}

void* AllocateCell(std::size_t bytes) { return HeapAlloc(GetProcessHeap(), 0, bytes); }

void FreeCell(void* cell) { HeapFree(GetProcessHeap(), 0, cell); }

void ShowErrorMessage(const char* text) { MessageBoxA(nullptr, text, "Error", MB_OK); }

}  // namespace ztdev::platform
