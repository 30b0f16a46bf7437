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

// The process id that the fake platform reports.
constexpr unsigned long kProcessId = 4242;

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

// Makes a module that is not installed present but unloadable: its load failure is explained
// with this kind (a platform::LoadFailureKind) instead of "not found".
void Break(const std::string& fileName, int kind);
// Failed loads explained so far (since Reset).
std::size_t Explanations();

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

// Settings (environment variables) as the library reads them: a value set here, or unset
// here, wins; any other name is read from the process environment.
void SetSetting(const std::string& name, const std::string& value);
void UnsetSetting(const std::string& name);

// The trace: every line written, as written (line break included), and the lines written to
// standard error whatever the destination. A line that breaks the line format (prefix, one
// line break at the end, printable text) is also recorded as a violation.
const std::vector<std::string>& TraceLines();
const std::vector<std::string>& StandardErrorLines();
// The trace file in use ("" for standard error), and whether opening one fails.
const std::string& TraceFile();
void FailTraceFile(bool fails);
// Trace lines written since the program started, over every Reset.
std::size_t TraceLinesWritten();
// A failed load gives the reason "<name>: not installed"; a loaded module's path is
// "/fake/<name>". Neither counts as a module call.

// The modules that the search takes from the current folder (none after Reset), and how
// often the library asked whether a module came from there.
void PlantInCurrentFolder(const std::string& fileName);
std::size_t CurrentFolderQueries();

}  // namespace ztdev::fake
