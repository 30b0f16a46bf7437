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

// Loads the library: `explicitPath` alone when it is not empty; otherwise the platform's
// usual name, looked for beside this program first. Returns false with `error` set when the
// library cannot be loaded or lacks a function.
bool LoadZtdev(const std::string& explicitPath, ZtdevApi& api, std::string& error);

// Makes `dir` the first place where driver and service modules are looked for.
// Linux reads LD_LIBRARY_PATH only at start-up, so there the program starts itself again with
// the folder in front of it; `argv` is passed on. Returns false with `error` set on failure.
bool UseModuleDirectory(const std::string& dir, char** argv, std::string& error);

}  // namespace ztdevinfo
