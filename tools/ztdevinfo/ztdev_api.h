// The ztdev library as ztdevinfo uses it: loaded at run time, so that a missing library is
// reported clearly instead of stopping the program before it starts.
#pragma once

#include <string>

#define ZTDEV_STATIC  // declarations only: every function is reached through a pointer
#include "ztdev.h"

namespace ztdevinfo {

struct ZtdevApi {
    decltype(&ZTDevGetErrorString) getErrorString = nullptr;
    decltype(&ZTDevOpenDriver) openDriver = nullptr;
    decltype(&ZTDevCloseDriver) closeDriver = nullptr;
    decltype(&ZTDevGetFuncAddr) getFuncAddr = nullptr;
    decltype(&ZTDevGetCardNumber) getCardNumber = nullptr;
    decltype(&ZTDevGetTypeFromIndex) getTypeFromIndex = nullptr;
    decltype(&ZTDevGetStaticMem) getStaticMem = nullptr;
    std::string path;  // the file that was loaded
};

// The command line in UTF-8, to be used in place of main's: on Windows read as wide
// characters, so that no argument depends on the code page; and standard output and error set
// to show UTF-8 (on Windows a console receives wide characters). Call first in main.
char** StartProgram(int& argc, char** argv);

// Loads the library: `explicitPath` alone when it is not empty; otherwise the platform's
// usual name, looked for beside this program first. Returns false with `error` set when the
// library cannot be loaded or lacks a function.
bool LoadZtdev(const std::string& explicitPath, ZtdevApi& api, std::string& error);

// Makes `dir` the first place where driver and service modules are looked for.
// Linux reads LD_LIBRARY_PATH only at start-up, so there the program starts itself again with
// the folder in front of it; `argv` is passed on. Returns false with `error` set on failure.
bool UseModuleDirectory(const std::string& dir, char** argv, std::string& error);

// Where --module-dir stands in this platform's search, for the usage text: lines indented
// to the option column, each ending in a line break.
const char* ModuleDirPlacement();

// The folder of this program.
std::string ProgramDirectory();

// The simulated card kit installed beside this program (or in the build tree it was built
// in), or empty when there is none.
std::string KitFolder();

// The folder's absolute form, or empty when it does not exist.
std::string AbsoluteFolder(const std::string& folder);

// Whether a module loaded from `path` came from the current folder: on Linux through an empty
// or "." entry of LD_LIBRARY_PATH, on Windows from the current folder when that is not the
// program's.
bool FromCurrentFolder(const std::string& path);

// The folder part of a path, and a file in a folder, with the platform's separator.
std::string FolderOf(const std::string& path);
std::string InFolder(const std::string& folder, const std::string& name);

// Whether a file exists at `path`.
bool FileExists(const std::string& path);

}  // namespace ztdevinfo
