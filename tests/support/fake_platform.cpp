#include "fake_platform.h"

#include <cstdlib>
#include <set>

#include "frame/platform.h"

namespace ztdev::fake {
namespace {

struct World {
    std::map<std::string, ModuleRecord> modules;
    bool (*fails)(std::size_t, std::size_t) = nullptr;
    std::size_t failNext = 0;
    std::size_t allocations = 0;
    std::set<void*> cells;
    std::vector<std::string> messages;
    std::vector<std::string> violations;
};

World& TheWorld() {
    static World* world = new World;  // never destroyed: the library may detach after exit
    return *world;
}

ModuleRecord* FromHandle(platform::ModuleHandle handle) {
    for (auto& [name, record] : TheWorld().modules) {
        if (&record == handle) return &record;
    }
    return nullptr;
}

std::string NameOf(const ModuleRecord* record) {
    for (auto& [name, each] : TheWorld().modules) {
        if (&each == record) return name;
    }
    return "?";
}

}  // namespace

void Reset() {
    World& world = TheWorld();
    for (void* cell : world.cells) std::free(cell);
    world = World{};
}

void Install(const std::string& fileName, const std::map<std::string, void*>& exports) {
    ModuleRecord& record = TheWorld().modules[fileName];
    record.installed = true;
    record.exports = exports;
}

void Uninstall(const std::string& fileName) { TheWorld().modules[fileName].installed = false; }

void SetExport(const std::string& fileName, const std::string& name, void* address) {
    TheWorld().modules[fileName].exports[name] = address;
}

void RemoveExport(const std::string& fileName, const std::string& name) {
    TheWorld().modules[fileName].exports.erase(name);
}

bool HoldModule(const std::string& fileName) {
    return platform::LoadModuleFile(fileName.c_str()) != nullptr;
}

void DropModule(const std::string& fileName) {
    if (platform::ModuleHandle module = platform::FindLoadedModule(fileName.c_str())) {
        platform::ReleaseModuleHandle(module);
    }
}

const ModuleRecord& Module(const std::string& fileName) {
    static const ModuleRecord none;
    auto found = TheWorld().modules.find(fileName);
    return found == TheWorld().modules.end() ? none : found->second;
}

int References(const std::string& fileName) { return Module(fileName).references; }

int TotalReferences() {
    int total = 0;
    for (auto& [name, record] : TheWorld().modules) total += record.references;
    return total;
}

void FailAllocations(bool (*fails)(std::size_t, std::size_t)) { TheWorld().fails = fails; }
void FailNextAllocations(std::size_t count) { TheWorld().failNext = count; }
std::size_t Allocations() { return TheWorld().allocations; }
std::size_t LiveCells() { return TheWorld().cells.size(); }
const std::vector<std::string>& Messages() { return TheWorld().messages; }
const std::vector<std::string>& Violations() { return TheWorld().violations; }

}  // namespace ztdev::fake

namespace ztdev::platform {

using fake::ModuleRecord;
using fake::TheWorld;

ModuleHandle LoadModuleFile(const char* fileName) {
    auto found = TheWorld().modules.find(fileName);
    if (found == TheWorld().modules.end() || !found->second.installed) return nullptr;
    ModuleRecord& record = found->second;
    ++record.references;
    ++record.loads;
    return &record;
}

ModuleHandle FindLoadedModule(const char* fileName) {
    auto found = TheWorld().modules.find(fileName);
    if (found == TheWorld().modules.end() || found->second.references == 0) return nullptr;
    return &found->second;
}

void ReleaseModuleHandle(ModuleHandle module) {
    ModuleRecord* record = fake::FromHandle(module);
    if (record == nullptr || record->references == 0) {
        TheWorld().violations.push_back("release of a module that is not loaded: " +
                                        fake::NameOf(record));
        return;
    }
    --record->references;
}

void* LookupExport(ModuleHandle module, const char* name) {
    ModuleRecord* record = fake::FromHandle(module);
    if (record == nullptr || record->references == 0) {
        TheWorld().violations.push_back(std::string("lookup in a module that is not loaded: ") +
                                        name);
        return nullptr;
    }
    ++record->lookups;
    auto found = record->exports.find(name);
    return found == record->exports.end() ? nullptr : found->second;
}

void* AllocateCell(std::size_t bytes) {
    fake::World& world = TheWorld();
    const std::size_t n = ++world.allocations;
    if (world.failNext > 0) {
        --world.failNext;
        return nullptr;
    }
    if (world.fails != nullptr && world.fails(n, bytes)) return nullptr;
    void* cell = std::malloc(bytes);
    world.cells.insert(cell);
    return cell;
}

void FreeCell(void* cell) {
    if (TheWorld().cells.erase(cell) == 0) {
        TheWorld().violations.push_back("free of a cell that is not allocated");
        return;
    }
    std::free(cell);
}

void ShowErrorMessage(const char* text) {
    TheWorld().messages.push_back(std::string("Error|") + text);
}

}  // namespace ztdev::platform
