// What ztdevinfo finds out through the library, in the order it asks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ztdev_api.h"

namespace ztdevinfo {

// Where a module file was found, or why it does not load, as the platform tells this program
// (the same words as the library's trace).
struct ModuleFile {
    std::string path;    // the full path of the file that was loaded, or empty
    std::string reason;  // the platform's reason when it does not load, or empty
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
    std::string function;  // --func NAME, or empty
    std::vector<FunctionRow> functions;
};

// Longest card list shown; a larger total is reported but not listed in full.
constexpr int64_t kMaxListedCards = 1000;

// The card types as the library's interface documents them, and the memory service.
extern const char* const kTypeNames[ZT_CARD_TYPE_COUNT];
extern const char* const kModuleNames[ZT_CARD_TYPE_COUNT];
extern const char kServiceModule[];

// Loads the module by file name as the library does (the platform's ordinary search), notes
// its path or the reason it does not load, and releases it again.
ModuleFile LocateModule(const char* fileName);

Survey TakeSurvey(const ZtdevApi& api, const std::string& function);

}  // namespace ztdevinfo
