#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "render.h"

namespace ztdevinfo {
namespace {

using Table = std::vector<std::vector<std::string>>;

// Rows indented by two spaces, columns two spaces apart, the last column not padded.
void PrintTable(const Table& table, std::ostream& out) {
    std::vector<size_t> widths;
    for (const auto& row : table) {
        widths.resize(std::max(widths.size(), row.size()));
        for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
    }
    for (const auto& row : table) {
        std::string line = "  ";
        for (size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size()) line += std::string(widths[c] - row[c].size() + 2, ' ');
        }
        out << line << '\n';
    }
}

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// A module's file, or why it does not load.
std::string FileText(const ModuleFile& file) {
    if (!file.reason.empty()) return "does not load: " + file.reason;
    return file.path.empty() ? "(loaded, path unknown)" : file.path;
}

}  // namespace

void RenderText(const Survey& s, const ZtdevApi& api, std::ostream& out) {
    out << "ztdevinfo " << ZTDEV_VERSION_STRING << '\n';
    out << "Library: " << (api.path.empty() ? "(unknown path)" : api.path) << "\n\n";

    out << "Card types\n";
    Table types = {{"Type", "Name", "Module", "Cards", "Driver"}};
    for (const CardTypeRow& row : s.types) {
        types.push_back({std::to_string(row.type), row.name, row.module, std::to_string(row.cards),
                         row.openStatus == ZT_OK
                             ? "opens"
                             : std::string("does not open (") + api.getErrorString(row.openStatus) +
                                   ")"});
    }
    PrintTable(types, out);

    out << "\nModules\n";
    Table modules = {{"Module", "File"}};
    for (const CardTypeRow& row : s.types) modules.push_back({row.module, FileText(row.file)});
    modules.push_back({kServiceModule, FileText(s.service)});
    PrintTable(modules, out);

    out << "\nCards: " << s.totalCards << '\n';
    if (s.cards.empty()) {
        out << "  (none)\n";
    } else {
        Table cards = {{"Index", "Type", "Name", "Position"}};
        for (const CardRow& card : s.cards) {
            const bool known = card.type >= 0 && card.type < ZT_CARD_TYPE_COUNT;
            cards.push_back({std::to_string(card.index), std::to_string(card.type),
                             known ? kTypeNames[card.type] : "?", std::to_string(card.position)});
        }
        PrintTable(cards, out);
    }
    if (s.cardListStatus != ZT_OK) {
        out << "  list ended early: " << api.getErrorString(s.cardListStatus) << '\n';
    } else if (static_cast<int64_t>(s.cards.size()) < s.totalCards) {
        out << "  (first " << s.cards.size() << " shown)\n";
    }

    out << "\nStatic memory: " << api.getErrorString(s.staticStatus) << '\n';
    PrintTable({{"word0", std::to_string(s.word0), Hex(s.word0)},
                {"word1", std::to_string(s.word1), Hex(s.word1)}},
               out);

    if (!s.function.empty()) {
        out << "\nFunction \"" << s.function << "\"\n";
        Table functions = {{"Type", "Name", "Looked up", "Result"}};
        for (const FunctionRow& row : s.functions) {
            functions.push_back({std::to_string(row.type), kTypeNames[row.type], row.lookedUp,
                                 row.status == ZT_OK ? "found" : api.getErrorString(row.status)});
        }
        PrintTable(functions, out);
    }
}

}  // namespace ztdevinfo
