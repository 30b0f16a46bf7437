/*
 * Implements the platform functions that the library calls on top of one in-memory World, together
 * with the controls by which tests arrange and inspect it. A test installs modules, settings or
 * failures, then runs the library, whose loads, lookups, allocations and trace lines change that
 * World or are recorded in it. Misuse and malformed trace lines end up in its violations. Reset
 * replaces the World, so results have to be read before it.
 */
#include "fake_platform.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <set>
#include <utility>

#include "platform/platform.h"

namespace ztdev::fake {
namespace {

// A new cell is filled with kFreshByte, so that reading one that was never written shows an
// implausible value. A freed cell is kept for a while filled with kFreedByte: a write into it
// after it was freed is then found (CheckFreedCells) instead of going unseen.
constexpr unsigned char kFreshByte = 0xA5;
constexpr unsigned char kFreedByte = 0xDD;
// Bounds the memory held back: the 65th freed cell pushes the oldest one out, which is checked at
// that moment.
constexpr std::size_t kKeptFreedCells = 64;

// All state that Reset clears. Reset assigns a fresh World, so a new member with a default
// initializer is covered without further code.
struct World {
    // A module handle is the address of a record in this map. Map nodes do not move when others
    // are added, and Uninstall only clears a flag, so handles stay valid until Reset.
    std::map<std::string, ModuleRecord> modules;
    // Gets the attempt number and the size in bytes; true makes that allocation fail.
    bool (*fails)(std::size_t, std::size_t) = nullptr;
    std::size_t failNext = 0;
    std::size_t allocations = 0;
    std::map<void*, std::size_t> cells;                 // live cells and their sizes
    std::deque<std::pair<void*, std::size_t>> freed;  // freed cells, oldest first
    std::vector<std::string> messages;
    std::vector<std::string> violations;
    // An entry without a value means explicitly unset and hides a variable of that name in the
    // process environment. A name without an entry falls through to the environment.
    std::map<std::string, std::optional<std::string>> settings;
    std::vector<std::string> traceLines;
    std::vector<std::string> standardErrorLines;
    std::string traceFile;
    bool failTraceFile = false;
    std::string lastLoadFailure;
    std::set<std::string> planted;
    std::size_t currentFolderQueries = 0;
    std::map<std::string, int> broken;  // file name -> LoadFailureKind of a module present
    std::size_t explanations = 0;
};

std::size_t gTraceLinesWritten = 0;  // not part of the world: kept over every Reset

World& TheWorld() {
    static World* world = new World;  // never destroyed: the library may detach after exit
    return *world;
}

// Counts every change of what a load would meet (installs, removals, breaks, resets), across
// resets: the identity of every fake file and folder, so that an explanation made before a
// change is never taken for one made after it.
unsigned long long gFileChanges = 0;

// Compares the handle with the addresses of the known records and does not dereference it, so a
// null or unknown handle gives null and the caller can record a violation.
ModuleRecord* FromHandle(platform::ModuleHandle handle) {
    for (auto& [name, record] : TheWorld().modules) {
        if (&record == handle) return &record;
    }
    return nullptr;
}

// Also accepts null or a pointer that is not in the table and answers "?", which lets violation
// messages be built from a bad handle.
std::string NameOf(const ModuleRecord* record) {
    for (auto& [name, each] : TheWorld().modules) {
        if (&each == record) return name;
    }
    return "?";
}

// Gives the oldest freed cell back to the heap, recording a violation if it was written to
// after it was freed.
void ReturnOldestFreedCell(World& world) {
    // A copy, not a reference: pop_front destroys the entry while the cell is still needed below.
    const auto [cell, bytes] = world.freed.front();
    world.freed.pop_front();
    const auto* byte = static_cast<const unsigned char*>(cell);
    for (std::size_t i = 0; i < bytes; ++i) {
        if (byte[i] != kFreedByte) {
            world.violations.push_back("write into a cell after it was freed");
            // One violation per cell is enough, however many bytes were overwritten.
            break;
        }
    }
    std::free(cell);
}

void CheckFreedCells(World& world) {
    while (!world.freed.empty()) ReturnOldestFreedCell(world);
}

}  // namespace

// Frees the live and the held-back cells before the World that lists them is replaced. Held-back
// cells are not checked here, so a late write is reported only if Violations is called first or
// the cell was already pushed out.
void Reset() {
    ++gFileChanges;
    World& world = TheWorld();
    for (auto& [cell, bytes] : world.cells) std::free(cell);
    for (auto& [cell, bytes] : world.freed) std::free(cell);
    world = World{};
}

void Install(const std::string& fileName, const std::map<std::string, void*>& exports) {
    ++gFileChanges;
    // Creates the record on first use. For a known module the exports are replaced as a whole,
    // while the reference, load and lookup counts carry on.
    ModuleRecord& record = TheWorld().modules[fileName];
    record.installed = true;
    record.exports = exports;
}

void Uninstall(const std::string& fileName) {
    ++gFileChanges;
    TheWorld().modules[fileName].installed = false;
}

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
    // Asks first whether the module is loaded, so dropping one that is not does nothing instead of
    // recording a violation.
    if (platform::ModuleHandle module = platform::FindLoadedModule(fileName.c_str())) {
        platform::ReleaseModuleHandle(module);
    }
}

const ModuleRecord& Module(const std::string& fileName) {
    // Static, so that the returned reference outlives the call. Looking up an unknown name thus
    // adds no record to the table.
    static const ModuleRecord none;
    auto found = TheWorld().modules.find(fileName);
    return found == TheWorld().modules.end() ? none : found->second;
}

int References(const std::string& fileName) { return Module(fileName).references; }

// LoadModuleFile does not consult this entry: an installed module still loads. The kind matters
// only once a load has failed and ExplainLoadFailure is asked about the file.
void Break(const std::string& fileName, int kind) {
    ++gFileChanges;
    TheWorld().broken[fileName] = kind;
}

std::size_t Explanations() { return TheWorld().explanations; }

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
const std::vector<std::string>& Violations() {
    // Checks and releases all held-back cells now, so that a write after free shows in the result
    // without waiting for 64 further frees.
    CheckFreedCells(TheWorld());
    return TheWorld().violations;
}

void SetSetting(const std::string& name, const std::string& value) {
    TheWorld().settings[name] = value;
}
void UnsetSetting(const std::string& name) { TheWorld().settings[name] = std::nullopt; }
const std::vector<std::string>& TraceLines() { return TheWorld().traceLines; }
const std::vector<std::string>& StandardErrorLines() { return TheWorld().standardErrorLines; }
const std::string& TraceFile() { return TheWorld().traceFile; }
void FailTraceFile(bool fails) { TheWorld().failTraceFile = fails; }
std::size_t TraceLinesWritten() { return gTraceLinesWritten; }
void PlantInCurrentFolder(const std::string& fileName) { TheWorld().planted.insert(fileName); }
std::size_t CurrentFolderQueries() { return TheWorld().currentFolderQueries; }

namespace {

// Whether `text` is valid UTF-8 without control characters (C0, DEL, C1), as the trace writes.
bool PrintableUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7f) {
            ++i;
            continue;
        }
        // The lead byte gives the sequence length. 0 stands for bytes that cannot start a valid
        // sequence: continuation bytes, 0xc0 and 0xc1 (overlong forms only) and those above 0xf4
        // (past U+10FFFF). Control characters and DEL also end here.
        const std::size_t length = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3
                                   : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        // Keeps the payload bits of the lead byte: 5, 4 or 3 bits for length 2, 3 or 4. For C3 A9
        // the mask is 0x1f, giving 3, and the loop then makes (3 << 6) | 0x29 = 0xE9.
        std::uint32_t point = c & (0xff >> (length + 1));
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) return false;
            point = (point << 6) | (next & 0x3f);
        }
        // Smallest code point accepted for each length, which rejects overlong forms: E0 80 80
        // decodes to 0, below 0x800. Surrogates (0xd800 to 0xdfff) are rejected separately.
        const std::uint32_t least[] = {0, 0, 0xa0, 0x800, 0x10000};  // C1 controls below 0xa0
        if (point < least[length] || point > 0x10ffff || (point >= 0xd800 && point < 0xe000)) {
            return false;
        }
        i += length;
    }
    return true;
}

// Records a violation unless `line` is "ztdev: <level>: [<pid>] <printable event>\n".
void CheckLineFormat(const std::string& line) {
    // The empty test comes first because size() - 1 would wrap. The last character is left out as
    // the line break; a second break inside the line fails as a control character.
    const bool printable = !line.empty() && PrintableUtf8(line.substr(0, line.size() - 1));
    const std::string pid = "[" + std::to_string(kProcessId) + "] ";
    bool prefixed = false;
    for (const char* level : {"error", "info", "trace", "warning"}) {
        // rfind with position 0 can match only at the start, which makes it a prefix test.
        prefixed = prefixed || line.rfind("ztdev: " + std::string(level) + ": " + pid, 0) == 0;
    }
    if (!printable || !prefixed || line.empty() || line.back() != '\n') {
        TheWorld().violations.push_back("malformed trace line: " + line);
    }
}

std::string LineOf(const char* line, std::size_t length) {
    std::string text(line, length);
    // The line must be null-terminated as well as measured. A null byte inside it or a wrong
    // length makes the two differ.
    if (std::strlen(line) != length) TheWorld().violations.push_back("trace length mismatch");
    CheckLineFormat(text);
    return text;
}

}  // namespace

}  // namespace ztdev::fake

namespace ztdev::platform {

using fake::ModuleRecord;
using fake::TheWorld;

ModuleHandle LoadModuleFile(const char* fileName) {
    auto found = TheWorld().modules.find(fileName);
    if (found == TheWorld().modules.end() || !found->second.installed) {
        // Kept for ExplainLoadFailure, which reports the text of the most recent failed load.
        TheWorld().lastLoadFailure = std::string(fileName) + ": not installed";
        return nullptr;
    }
    ModuleRecord& record = found->second;
    ++record.references;
    ++record.loads;
    return &record;
}

// Loaded means references above 0, whether or not the module is still installed. The handle is
// returned without taking a reference, unlike LoadModuleFile.
ModuleHandle FindLoadedModule(const char* fileName) {
    auto found = TheWorld().modules.find(fileName);
    if (found == TheWorld().modules.end() || found->second.references == 0) return nullptr;
    return &found->second;
}

void ReleaseModuleHandle(ModuleHandle module) {
    ModuleRecord* record = fake::FromHandle(module);
    // The count stops at 0: a release too many is recorded and changes nothing else.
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
    // Counted before the search, so lookups of missing exports are included.
    ++record->lookups;
    auto found = record->exports.find(name);
    return found == record->exports.end() ? nullptr : found->second;
}

void* AllocateCell(std::size_t bytes) {
    fake::World& world = TheWorld();
    // The attempt is numbered before any failure is decided, so failed ones use up a number too.
    // While failNext is above 0 the predicate is not asked.
    const std::size_t n = ++world.allocations;
    if (world.failNext > 0) {
        --world.failNext;
        return nullptr;
    }
    if (world.fails != nullptr && world.fails(n, bytes)) return nullptr;
    void* cell = std::malloc(bytes);
    if (cell == nullptr) return nullptr;
    std::memset(cell, fake::kFreshByte, bytes);
    world.cells.emplace(cell, bytes);
    return cell;
}

void FreeCell(void* cell) {
    fake::World& world = TheWorld();
    const auto live = world.cells.find(cell);
    // Only live cells are in the map, so a second free of the same cell and a free of null are
    // both recorded here, without touching the memory.
    if (live == world.cells.end()) {
        world.violations.push_back("free of a cell that is not allocated");
        return;
    }
    std::memset(cell, fake::kFreedByte, live->second);
    world.freed.emplace_back(cell, live->second);
    world.cells.erase(live);
    if (world.freed.size() > fake::kKeptFreedCells) fake::ReturnOldestFreedCell(world);
}

void ShowErrorMessage(const char* text) {
    TheWorld().messages.push_back(std::string("Error|") + text);
}

}  // namespace ztdev::platform

namespace ztdev::platform {

// Returns the full length of the value, or -1 if it is unset, even when `out` is too small. A
// value of 10 characters with size 4 copies 3, adds the terminator and returns 10; size 0 writes
// nothing.
long ReadSetting(const char* name, char* out, std::size_t size) {
    const auto& settings = TheWorld().settings;
    auto found = settings.find(name);
    std::string value;
    if (found != settings.end()) {
        if (!found->second) return -1;
        value = *found->second;
    } else {
        const char* environment = std::getenv(name);
        if (environment == nullptr) return -1;
        value = environment;
    }
    if (size > 0) {
        const std::size_t copied = value.size() < size ? value.size() : size - 1;
        std::memcpy(out, value.data(), copied);
        out[copied] = '\0';
    }
    return static_cast<long>(value.size());
}

unsigned long ProcessId() { return fake::kProcessId; }

unsigned long ThreadId() {
    // 1 for the first thread that asks, 2 for the next, and so on.
    static std::atomic<unsigned long> next{1};
    // Taken once per thread and kept from then on, Reset included.
    static thread_local unsigned long id = next.fetch_add(1);
    return id;
}

bool OpenTraceFile(const char* path, char* reason, std::size_t size) {
    if (TheWorld().failTraceFile) {
        std::snprintf(reason, size, "%s", "Permission denied");
        return false;
    }
    // Only the path is remembered; no file is created. A failed open returns earlier and leaves
    // the previous path in place.
    TheWorld().traceFile = path;
    return true;
}

void CloseTraceFile() { TheWorld().traceFile.clear(); }

void WriteTraceLine(const char* line, std::size_t length) {
    TheWorld().traceLines.push_back(fake::LineOf(line, length));
    ++fake::gTraceLinesWritten;
}

void WriteStandardError(const char* line, std::size_t length) {
    TheWorld().standardErrorLines.push_back(fake::LineOf(line, length));
}

std::size_t ModulePath(ModuleHandle module, char* out, std::size_t size) {
    // Not a module call: nothing is counted.
    return static_cast<std::size_t>(
        std::snprintf(out, size, "/fake/%s", fake::NameOf(static_cast<ModuleRecord*>(module)).c_str()));
}

bool LoadedFromCurrentFolder(ModuleHandle module) {
    // Not a module call: not counted as one.
    ++TheWorld().currentFolderQueries;
    return TheWorld().planted.count(fake::NameOf(static_cast<ModuleRecord*>(module))) != 0;
}

std::size_t LibraryPath(char* out, std::size_t size) {
    return static_cast<std::size_t>(std::snprintf(out, size, "/fake/libztdev"));
}

std::size_t ProgramPath(char* out, std::size_t size) {
    return static_cast<std::size_t>(std::snprintf(out, size, "/fake/program"));
}

const char* SearchCacheFile() { return nullptr; }

bool IdentifyFile(const char*, FileIdentity& out) {
    out = FileIdentity{};
    // All files share this stamp. Any install, uninstall, break or reset changes it, so an
    // identity taken earlier no longer compares equal.
    out.modified = fake::gFileChanges;
    return true;
}

// Describes one search place. A file registered with Break gets its configured kind, a file name
// and a cause; any other file is reported as not found, with nothing at that place.
void ExplainLoadFailure(const char* fileName, LoadExplanation& out) {
    fake::World& world = TheWorld();
    ++world.explanations;
    ClearExplanation(out);
    out.placeCount = 1;
    SearchPlace& place = out.places[0];
    std::snprintf(place.path, sizeof place.path, "/fake/%s", fileName);
    place.origin = "fake search path";
    place.detail[0] = '\0';
    std::snprintf(out.platformText, sizeof out.platformText, "%s",
                  world.lastLoadFailure.c_str());
    std::snprintf(out.architecture, sizeof out.architecture, "fake");
    const auto broken = world.broken.find(fileName);
    if (broken == world.broken.end()) {
        out.kind = LoadFailureKind::kNotFound;
        place.content = PlaceContent::kNothing;
        return;
    }
    out.kind = static_cast<LoadFailureKind>(broken->second);
    place.content = PlaceContent::kNotAModule;
    std::snprintf(out.file, sizeof out.file, "/fake/%s", fileName);
    std::snprintf(out.cause, sizeof out.cause, "broken on purpose");
}

}  // namespace ztdev::platform
