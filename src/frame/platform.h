// The services the library takes from the platform. Exactly one implementation is linked in:
// platform_win32.cpp, platform_posix.cpp, or the in-memory fake of the unit tests.
#pragma once

#include <cstddef>

namespace ztdev::platform {

// A module mapped into the process; never kept beyond one operation.
using ModuleHandle = void*;

// Loads a module by bare file name through the platform's ordinary module search and adds one
// reference to it; a module already loaded under that name (its path's last component, or on
// Linux its SONAME) is taken as it is, without a search. Null when it cannot be loaded.
ModuleHandle LoadModuleFile(const char* fileName);

// The module if it is already loaded in the process under that name, wherever it was loaded
// from, else null. Never loads, never searches, never changes the module's reference count.
ModuleHandle FindLoadedModule(const char* fileName);

// Drops one reference; the platform unloads the module when its last reference goes.
void ReleaseModuleHandle(ModuleHandle module);

// Address of the function that the module itself exports under exactly this name, or null.
// Symbols that the module merely imports from its dependencies are not found.
void* LookupExport(ModuleHandle module, const char* name);

// A small heap cell; null when the heap is exhausted.
void* AllocateCell(std::size_t bytes);
void FreeCell(void* cell);

// Shows the out-of-memory message (caption "Error", the given text, an OK button) and returns
// once the user has acknowledged it.
void ShowErrorMessage(const char* text);

}  // namespace ztdev::platform
