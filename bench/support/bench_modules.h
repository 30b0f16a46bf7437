// The fixture modules by file name and the functions they export, spelled out here rather than
// taken from the library, and the application's own hold on them.
#pragma once

#include <initializer_list>
#include <vector>

namespace ztbench {

constexpr int kTypes = 5;
extern const char* const kDriverFiles[kTypes];    // "ZT1Ad32.dll", ...
extern const char* const kCountSymbols[kTypes];   // "ZT1AGetCardNumber", ...
extern const int kDriverCounts[kTypes];           // what each fixture driver answers
constexpr const char kServiceFile[] = "Rvxmemsv.dll";
constexpr const char kDriverFunction[] = "GetDriverName";          // as the application names it
constexpr const char kDriverFunctionComposed[] = "ZT1AGetDriverName";  // type 0, name first
constexpr const char kMissingFunction[] = "NoSuchFunction";
constexpr const char kMissingFunctionComposed[] = "ZT1ANoSuchFunction";

// Every module the library may reach: the five drivers and the memory service.
std::vector<const char*> AllModules();

// The application's own references (dlopen), dropped again when this goes.
class HeldModules {
public:
    explicit HeldModules(std::vector<const char*> files);
    HeldModules(std::initializer_list<const char*> files)
        : HeldModules(std::vector<const char*>(files)) {}
    ~HeldModules();
    HeldModules(const HeldModules&) = delete;
    HeldModules& operator=(const HeldModules&) = delete;
    bool ok() const { return ok_; }

private:
    std::vector<void*> handles_;
    bool ok_ = true;
};

// True when the module is mapped into the process (a find that takes no reference).
bool IsLoaded(const char* file);

// True when none of the files is mapped.
bool NoneLoaded(const std::vector<const char*>& files);

}  // namespace ztbench
