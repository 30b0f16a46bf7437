#include "survey.h"

namespace ztdevinfo {

const char* const kTypeNames[ZT_CARD_TYPE_COUNT] = {"ZT1A", "ZT2A", "ZT2B", "MQ505", "MQ5Box"};
const char* const kModuleNames[ZT_CARD_TYPE_COUNT] = {"ZT1Ad32.dll", "ZT2Ad32.dll",
                                                      "ZT2Bd32.dll", "MQ505d32.dll",
                                                      "MQ5Box.dll"};
const char kServiceModule[] = "Rvxmemsv.dll";

namespace {

// The three distinct lookups of ZTDevGetFuncAddr: type name in front, behind, and none.
struct Decoration {
    bool useTypeName;
    bool typeNameFirst;
};
constexpr Decoration kDecorations[] = {{true, true}, {true, false}, {false, false}};

std::string Composed(const std::string& name, const char* typeName, Decoration d) {
    if (!d.useTypeName) return name;
    return d.typeNameFirst ? typeName + name : name + typeName;
}

}  // namespace

Survey TakeSurvey(const ZtdevApi& api, const std::string& function, const std::string& moduleDir) {
    Survey survey;
    survey.moduleDir = moduleDir;
    survey.kit = KitFolder();
    // Counts first, as an application does before it opens anything; the first open then
    // takes the library's snapshot from these counts.
    for (int type = 0; type < ZT_CARD_TYPE_COUNT; ++type) {
        CardTypeRow row;
        row.type = type;
        row.name = kTypeNames[type];
        row.module = kModuleNames[type];
        api.getCardNumber(type, &row.cards);
        survey.totalCards += row.cards;
        survey.types.push_back(row);
    }
    for (CardTypeRow& row : survey.types) {
        row.openStatus = api.openDriver(row.type);
        if (row.openStatus == ZT_OK) api.closeDriver(row.type);
        const std::string count = std::string(row.name) + "GetCardNumber";
        row.file = LocateModule(row.module, count.c_str(), moduleDir);
    }
    survey.service = LocateModule(kServiceModule, nullptr, moduleDir);

    const int64_t listed = survey.totalCards < kMaxListedCards ? survey.totalCards
                                                               : kMaxListedCards;
    for (int32_t index = 1; index <= listed; ++index) {
        CardRow card;
        card.index = index;
        const int32_t status = api.getTypeFromIndex(index, &card.type, &card.position);
        if (status != ZT_OK) {
            survey.cardListStatus = status;
            break;
        }
        survey.cards.push_back(card);
    }

    survey.staticStatus = api.getStaticMem(&survey.word0, &survey.word1);

    survey.function = function;
    if (!function.empty()) {
        for (int type = 0; type < ZT_CARD_TYPE_COUNT; ++type) {
            // The driver must be open for its functions to be found.
            const bool opened = api.openDriver(type) == ZT_OK;
            for (Decoration d : kDecorations) {
                FunctionRow row;
                row.type = type;
                row.useTypeName = d.useTypeName;
                row.typeNameFirst = d.typeNameFirst;
                row.lookedUp = Composed(function, kTypeNames[type], d);
                void* entry = nullptr;
                row.status = api.getFuncAddr(type, function.c_str(), &entry, d.useTypeName ? 1 : 0,
                                             d.typeNameFirst ? 1 : 0);
                survey.functions.push_back(row);
            }
            if (opened) api.closeDriver(type);
        }
    }
    return survey;
}

bool HasFailures(const Survey& survey) {
    auto fails = [](const ModuleFile& file) {
        return (file.Installed() && !file.Loads()) || !file.countFunction.empty();
    };
    for (const CardTypeRow& row : survey.types) {
        if (fails(row.file)) return true;
    }
    return fails(survey.service);
}

}  // namespace ztdevinfo
