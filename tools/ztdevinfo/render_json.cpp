#include <string>

#include "render.h"
#include "shown_text.h"

namespace ztdevinfo {
namespace {

// A status as {"status": -6, "statusName": "ZT_OPEN_DRIVER_FAILED"} members.
std::string Status(const ZtdevApi& api, int32_t status) {
    return "\"status\": " + std::to_string(status) +
           ", \"statusName\": " + JsonString(api.getErrorString(status));
}

const char* Bool(bool value) { return value ? "true" : "false"; }

std::string OrNull(const std::string& text) { return text.empty() ? "null" : JsonString(text); }

// A module's file as "path", "reason" and the explanation's members, null when not known.
std::string File(const ModuleFile& file) {
    std::string places = "[";
    for (size_t i = 0; i < file.places.size(); ++i) {
        const SearchPlace& place = file.places[i];
        places += (i ? ", " : "") + std::string("{\"path\": ") + JsonString(place.path) +
                  ", \"origin\": " + JsonString(place.origin) + ", \"content\": " +
                  JsonString(place.content) + ", \"detail\": " + OrNull(place.detail) + "}";
    }
    places += "]";
    return "\"path\": " + OrNull(file.path) + ", \"reason\": " + OrNull(file.reason) +
           ", \"kind\": " + OrNull(!file.countFunction.empty() ? "missing-function" : file.kind) +
           ", \"file\": " + OrNull(!file.countFunction.empty() ? file.path : file.file) +
           ", \"cause\": " + OrNull(file.cause) + ", \"nextStep\": " + OrNull(file.nextStep) +
           ", \"places\": " + places +
           ", \"placesNotListed\": " + std::to_string(file.placesNotListed) + ", \"shadows\": " + OrNull(file.shadows) +
           ", \"fromCurrentFolder\": " + Bool(file.fromCurrentFolder) +
           ", \"missingCountFunction\": " + OrNull(file.countFunction);
}

}  // namespace

void RenderJson(const Survey& s, const ZtdevApi& api, std::ostream& out) {
    out << "{\n";
    out << "  \"tool\": \"ztdevinfo\",\n";
    out << "  \"version\": " << JsonString(ZTDEV_VERSION_STRING) << ",\n";
    out << "  \"library\": " << JsonString(api.path) << ",\n";
    out << "  \"moduleDir\": " << OrNull(s.moduleDir) << ",\n";
    out << "  \"simulatedKit\": " << OrNull(s.kit) << ",\n";
    out << "  \"failures\": " << Bool(HasFailures(s)) << ",\n";

    out << "  \"cardTypes\": [";
    for (size_t i = 0; i < s.types.size(); ++i) {
        const CardTypeRow& row = s.types[i];
        out << (i ? ",\n" : "\n") << "    {\"type\": " << row.type
            << ", \"name\": " << JsonString(row.name) << ", \"module\": " << JsonString(row.module)
            << ", \"cards\": " << row.cards << ", \"driverOpens\": " << Bool(row.openStatus == 0)
            << ", \"open\": {" << Status(api, row.openStatus) << "}, " << File(row.file) << "}";
    }
    out << "\n  ],\n";
    out << "  \"memoryService\": {\"module\": " << JsonString(kServiceModule) << ", "
        << File(s.service) << "},\n";

    out << "  \"totalCards\": " << s.totalCards << ",\n";
    out << "  \"cards\": [";
    for (size_t i = 0; i < s.cards.size(); ++i) {
        const CardRow& card = s.cards[i];
        out << (i ? ",\n" : "\n") << "    {\"index\": " << card.index << ", \"type\": " << card.type
            << ", \"position\": " << card.position << "}";
    }
    out << (s.cards.empty() ? "],\n" : "\n  ],\n");
    out << "  \"cardList\": {" << Status(api, s.cardListStatus) << "},\n";

    out << "  \"staticMemory\": {\"word0\": " << s.word0 << ", \"word1\": " << s.word1 << ", "
        << Status(api, s.staticStatus) << "}";

    if (!s.function.empty()) {
        out << ",\n  \"function\": " << JsonString(s.function) << ",\n";
        out << "  \"lookups\": [";
        for (size_t i = 0; i < s.functions.size(); ++i) {
            const FunctionRow& row = s.functions[i];
            out << (i ? ",\n" : "\n") << "    {\"type\": " << row.type
                << ", \"useTypeName\": " << Bool(row.useTypeName)
                << ", \"typeNameFirst\": " << Bool(row.typeNameFirst)
                << ", \"lookedUp\": " << JsonString(row.lookedUp)
                << ", \"found\": " << Bool(row.status == 0) << ", " << Status(api, row.status)
                << "}";
        }
        out << "\n  ]";
    }
    out << "\n}\n";
}

void RenderJsonAbout(const std::string& usage, std::ostream& out) {
    out << "{\n  \"tool\": \"ztdevinfo\",\n  \"version\": " << JsonString(ZTDEV_VERSION_STRING);
    if (!usage.empty()) out << ",\n  \"usage\": " << JsonString(usage);
    out << "\n}\n";
}

void RenderJsonError(const std::string& message, int exitStatus, std::ostream& out) {
    out << "{\n  \"tool\": \"ztdevinfo\",\n  \"version\": " << JsonString(ZTDEV_VERSION_STRING)
        << ",\n  \"error\": " << JsonString(message) << ",\n  \"exitStatus\": " << exitStatus
        << "\n}\n";
}

}  // namespace ztdevinfo
