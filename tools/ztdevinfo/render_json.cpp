#include <cstdio>
#include <string>

#include "render.h"

namespace ztdevinfo {
namespace {

std::string Quoted(const std::string& text) {
    std::string result = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': result += "\\\""; break;
            case '\\': result += "\\\\"; break;
            case '\n': result += "\\n"; break;
            case '\r': result += "\\r"; break;
            case '\t': result += "\\t"; break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    result += escaped;
                } else {
                    result += static_cast<char>(c);
                }
        }
    }
    return result + "\"";
}

// A status as {"status": -6, "statusName": "ZT_OPEN_DRIVER_FAILED"} members.
std::string Status(const ZtdevApi& api, int32_t status) {
    return "\"status\": " + std::to_string(status) +
           ", \"statusName\": " + Quoted(api.getErrorString(status));
}

const char* Bool(bool value) { return value ? "true" : "false"; }

std::string OrNull(const std::string& text) { return text.empty() ? "null" : Quoted(text); }

// A module's file as "path", "reason" and the explanation's members, null when not known.
std::string File(const ModuleFile& file) {
    std::string places = "[";
    for (size_t i = 0; i < file.places.size(); ++i) {
        const SearchPlace& place = file.places[i];
        places += (i ? ", " : "") + std::string("{\"path\": ") + Quoted(place.path) +
                  ", \"origin\": " + Quoted(place.origin) + ", \"content\": " +
                  Quoted(place.content) + ", \"detail\": " + OrNull(place.detail) + "}";
    }
    places += "]";
    return "\"path\": " + OrNull(file.path) + ", \"reason\": " + OrNull(file.reason) +
           ", \"kind\": " + OrNull(!file.countFunction.empty() ? "missing-function" : file.kind) +
           ", \"file\": " + OrNull(!file.countFunction.empty() ? file.path : file.file) +
           ", \"cause\": " + OrNull(file.cause) + ", \"nextStep\": " + OrNull(file.nextStep) +
           ", \"places\": " + places + ", \"shadows\": " + OrNull(file.shadows) +
           ", \"fromCurrentFolder\": " + Bool(file.fromCurrentFolder) +
           ", \"missingCountFunction\": " + OrNull(file.countFunction);
}

}  // namespace

void RenderJson(const Survey& s, const ZtdevApi& api, std::ostream& out) {
    out << "{\n";
    out << "  \"tool\": \"ztdevinfo\",\n";
    out << "  \"version\": " << Quoted(ZTDEV_VERSION_STRING) << ",\n";
    out << "  \"library\": " << Quoted(api.path) << ",\n";
    out << "  \"moduleDir\": " << OrNull(s.moduleDir) << ",\n";
    out << "  \"simulatedKit\": " << OrNull(s.kit) << ",\n";
    out << "  \"failures\": " << Bool(HasFailures(s)) << ",\n";

    out << "  \"cardTypes\": [";
    for (size_t i = 0; i < s.types.size(); ++i) {
        const CardTypeRow& row = s.types[i];
        out << (i ? ",\n" : "\n") << "    {\"type\": " << row.type
            << ", \"name\": " << Quoted(row.name) << ", \"module\": " << Quoted(row.module)
            << ", \"cards\": " << row.cards << ", \"driverOpens\": " << Bool(row.openStatus == 0)
            << ", \"open\": {" << Status(api, row.openStatus) << "}, " << File(row.file) << "}";
    }
    out << "\n  ],\n";
    out << "  \"memoryService\": {\"module\": " << Quoted(kServiceModule) << ", "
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
        out << ",\n  \"function\": " << Quoted(s.function) << ",\n";
        out << "  \"lookups\": [";
        for (size_t i = 0; i < s.functions.size(); ++i) {
            const FunctionRow& row = s.functions[i];
            out << (i ? ",\n" : "\n") << "    {\"type\": " << row.type
                << ", \"useTypeName\": " << Bool(row.useTypeName)
                << ", \"typeNameFirst\": " << Bool(row.typeNameFirst)
                << ", \"lookedUp\": " << Quoted(row.lookedUp)
                << ", \"found\": " << Bool(row.status == 0) << ", " << Status(api, row.status)
                << "}";
        }
        out << "\n  ]";
    }
    out << "\n}\n";
}

}  // namespace ztdevinfo
