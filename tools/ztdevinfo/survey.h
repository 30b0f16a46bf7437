// What ztdevinfo finds out through the library, in the order it asks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ztdev_api.h"

namespace ztdevinfo {

// One place of the platform's search and what it holds there.
struct SearchPlace {
    std::string path;     // the file looked for
    std::string origin;   // where the place comes from, e.g. "LD_LIBRARY_PATH"
    std::string content;  // "nothing", "a directory", "not a module", ...
    std::string detail;   // the words behind it, e.g. "permission denied", or empty
};

// Where a module file was found, or why it does not load, in the same words as the library's
// trace.
struct ModuleFile {
    std::string path;       // the full path of the file that was loaded, or empty
    std::string reason;     // the platform's reason when it does not load, or empty
    std::string kind;       // the kind word when it does not load, or empty
    std::string file;       // the file found and refused, or empty (not installed)
    std::string cause;      // the cause in plain words
    std::string nextStep;   // what to do
    std::vector<SearchPlace> places;  // where the platform looked, when it does not load
    std::size_t placesNotListed = 0;  // places searched beyond those listed
    std::string shadows;    // the file in --module-dir that this one hides, or empty
    bool fromCurrentFolder = false;   // loaded from the current folder
    std::string countFunction;  // a driver's count function when the driver lacks it

    bool Loads() const { return kind.empty(); }
    bool Installed() const { return kind.empty() || kind != "not-found"; }
};

struct CardTypeRow {
    int type = 0;
    const char* name = "";
    const char* module = "";
    int32_t cards = 0;
    int32_t openStatus = 0;  // ZTDevOpenDriver's answer (the driver is closed again at once)
    ModuleFile file;
};

struct CardRow {
    int32_t index = 0;
    int32_t type = 0;
    int32_t position = 0;
};

struct FunctionRow {
    int type = 0;
    bool useTypeName = false;
    bool typeNameFirst = false;
    std::string lookedUp;  // the name the library composes
    int32_t status = 0;
};

struct Survey {
    std::vector<CardTypeRow> types;
    int64_t totalCards = 0;
    std::vector<CardRow> cards;
    int32_t cardListStatus = 0;  // the status that ended the card list early, else 0
    uint32_t word0 = 0;
    uint32_t word1 = 0;
    int32_t staticStatus = 0;
    ModuleFile service;  // the memory service module
    std::string moduleDir;  // --module-dir as an absolute folder, or empty
    std::string kit;        // the simulated card kit's folder beside this program, or empty
    std::string function;  // --func NAME, or empty
    std::vector<FunctionRow> functions;
};

// Longest card list shown; a larger total is reported but not listed in full.
constexpr int64_t kMaxListedCards = 1000;

// The card types as the library's interface documents them, and the memory service.
extern const char* const kTypeNames[ZT_CARD_TYPE_COUNT];
extern const char* const kModuleNames[ZT_CARD_TYPE_COUNT];
extern const char kServiceModule[];

// Loads the module by file name as the library does (the platform's ordinary search, imports
// bound at once), notes its path or the explanation of why it does not load, and releases it
// again. `countFunction`, when given, is looked up in the loaded module. `moduleDir`, when
// given, is the folder whose module of the same name a module found elsewhere shadows.
ModuleFile LocateModule(const char* fileName, const char* countFunction,
                        const std::string& moduleDir);

Survey TakeSurvey(const ZtdevApi& api, const std::string& function, const std::string& moduleDir);

// Whether a module is present but does not load, or a driver lacks its count function: the
// failures that exit status 3 reports.
bool HasFailures(const Survey& survey);

}  // namespace ztdevinfo
