// In-memory platform for unit tests: a table of modules with exact reference counts, modules
// and exports that can be missing, heap cells that fail on demand, and a record of messages.
// Misuse by the library (releasing or looking up an unloaded module, freeing an unknown cell)
// is recorded as a violation instead of crashing, so a test can assert that none happened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ztdev::fake {

struct ModuleRecord {
    bool installed = false;  // LoadModuleFile succeeds
    int references = 0;      // loaded while above 0
    int loads = 0;           // successful LoadModuleFile calls
    int lookups = 0;         // LookupExport calls
    std::map<std::string, void*> exports;
};

// Back to nothing: no modules, no failures, no messages, no violations, no cells.
void Reset();

// Makes a module loadable (installed) with these exports; keeps its current references.
void Install(const std::string& fileName, const std::map<std::string, void*>& exports = {});
// Makes it unloadable; a module that is loaded stays loaded.
void Uninstall(const std::string& fileName);
void SetExport(const std::string& fileName, const std::string& name, void* address);
void RemoveExport(const std::string& fileName, const std::string& name);

// Loads the module as another party of the process would (the application, say).
bool HoldModule(const std::string& fileName);
void DropModule(const std::string& fileName);

const ModuleRecord& Module(const std::string& fileName);  // an empty record for unknown names
int References(const std::string& fileName);
// Sum of references over all modules.
int TotalReferences();

// Allocation number n (counting from 1 after Reset) fails when the predicate says so.
void FailAllocations(bool (*fails)(std::size_t n, std::size_t bytes));
void FailNextAllocations(std::size_t count);  // the next `count` allocations fail
std::size_t Allocations();                    // attempts, failed ones included
std::size_t LiveCells();                      // allocated and not yet freed

// Every message shown, as "caption|text".
const std::vector<std::string>& Messages();
const std::vector<std::string>& Violations();

}  // namespace ztdev::fake
