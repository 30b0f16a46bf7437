// What ztdevinfo finds out through the library, in the order it asks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ztdev_api.h"

namespace ztdevinfo {

struct CardTypeRow {
    int type = 0;
    const char* name = "";
    const char* module = "";
    int32_t cards = 0;
    int32_t openStatus = 0;  // ZTDevOpenDriver's answer (the driver is closed again at once)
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
    std::string function;  // --func NAME, or empty
    std::vector<FunctionRow> functions;
};

// Longest card list shown; a larger total is reported but not listed in full.
constexpr int64_t kMaxListedCards = 1000;

// The card types as the library's interface documents them.
extern const char* const kTypeNames[ZT_CARD_TYPE_COUNT];
extern const char* const kModuleNames[ZT_CARD_TYPE_COUNT];

Survey TakeSurvey(const ZtdevApi& api, const std::string& function);

}  // namespace ztdevinfo
