#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "render.h"
#include "shown_text.h"

namespace ztdevinfo {
namespace {

using Table = std::vector<std::vector<std::string>>;

// Rows indented by two spaces, columns two spaces apart, the last column not padded. Cells
// are shown escaped.
void PrintTable(Table table, std::ostream& out) {
    for (auto& row : table) {
        for (auto& cell : row) cell = ShownText(cell);
    }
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

// A module's file, or the kind of its failure and the file refused.
std::string FileText(const ModuleFile& file) {
    if (!file.Installed()) return "not installed";
    if (!file.Loads()) return file.kind + ": " + (file.file.empty() ? "?" : file.file);
    std::string text = file.path.empty() ? "(loaded, path unknown)" : file.path;
    if (file.fromCurrentFolder) text += " (from the current folder)";
    if (!file.shadows.empty()) text += " (shadows " + file.shadows + ")";
    return text;
}

std::string DriverText(const CardTypeRow& row) {
    if (!row.file.countFunction.empty()) return "opens, no count function";
    if (row.openStatus == ZT_OK) return "opens";
    return row.file.Installed() ? "does not open" : "not installed";
}

// One entry per module that is there but fails: what, the cause, what to do.
void PrintProblems(const Survey& s, std::ostream& out) {
    std::vector<std::pair<std::string, const ModuleFile*>> failing;
    for (const CardTypeRow& row : s.types) failing.push_back({row.module, &row.file});
    failing.push_back({kServiceModule, &s.service});
    bool header = false;
    for (const auto& [module, file] : failing) {
        const bool broken = file->Installed() && !file->Loads();
        if (!broken && file->countFunction.empty()) continue;
        if (!header) out << "\nProblems\n";
        header = true;
        if (broken) {
            out << "  " << module << ": " << file->kind << ": " << ShownText(file->file) << ": "
                << ShownText(file->cause) << '\n';
            // "other" has no words of its own beyond the platform's.
            if (file->kind == "other") out << "    platform: " << ShownText(file->reason) << '\n';
            out << "    what to do: " << ShownText(file->nextStep) << '\n';
        } else {
            out << "  " << module << ": " << ShownText(file->cause) << "\n    what to do: "
                << ShownText(file->nextStep) << '\n';
        }
    }
}

// The modules that are not installed, though some others are: where each was looked for and
// what to do.
void PrintNotInstalled(const Survey& s, std::ostream& out) {
    std::vector<std::pair<std::string, const ModuleFile*>> modules;
    for (const CardTypeRow& row : s.types) modules.push_back({row.module, &row.file});
    modules.push_back({kServiceModule, &s.service});
    bool any = false;
    bool header = false;
    for (const auto& [module, file] : modules) any = any || file->Installed();
    for (const auto& [module, file] : modules) {
        if (!any || file->Installed()) continue;
        if (!header) out << "\nNot installed\n";
        header = true;
        out << "  " << module << ": " << ShownText(file->cause) << "; looked in";
        const char* separator = " ";
        for (const SearchPlace& place : file->places) {
            out << separator << ShownText(place.path) << " (" << place.origin << ")";
            separator = ", ";
        }
        if (file->placesNotListed > 0) {
            out << ", and " << file->placesNotListed << " more not listed";
        }
        out << "\n    what to do: " << ShownText(file->nextStep) << '\n';
    }
}

// `word` as one word of a command line for this platform's shell, quoted when it needs it.
std::string CommandWord(const std::string& word) {
    const bool plain = !word.empty() && word.find_first_not_of(
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/\\._-+:=,@") ==
        std::string::npos;
    if (plain) return word;
#ifdef _WIN32
    return "\"" + word + "\"";
#else
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
#endif
}

// This program by its path: in a build tree `ztdevinfo` is not on PATH.
std::string ThisProgram() {
#ifdef _WIN32
    const char* name = "ztdevinfo.exe";
#else
    const char* name = "ztdevinfo";
#endif
    const std::string folder = ProgramDirectory();
    return folder.empty() ? name : InFolder(folder, name);
}

// When no module at all is installed: where they were looked for, and the kit if it is here.
void PrintNothingInstalled(const Survey& s, std::ostream& out) {
    for (const CardTypeRow& row : s.types) {
        if (row.file.Installed()) return;
    }
    if (s.service.Installed()) return;
    out << "\nNo driver or memory service module is installed in the folders searched:\n";
    for (const SearchPlace& place : s.service.places) {
        out << "  " << ShownText(FolderOf(place.path)) << "  (" << place.origin << ")\n";
    }
    if (!s.kit.empty()) {
        out << "The simulated card kit is installed at " << ShownText(s.kit) << "; to use it:\n"
            << "  " << ShownText(CommandWord(ThisProgram())) << " --module-dir "
            << ShownText(CommandWord(s.kit)) << '\n';
    }
}

}  // namespace

void RenderText(const Survey& s, const ZtdevApi& api, std::ostream& out) {
    out << "ztdevinfo " << ZTDEV_VERSION_STRING << '\n';
    out << "Library: " << (api.path.empty() ? "(unknown path)" : ShownText(api.path)) << "\n\n";

    out << "Card types\n";
    Table types = {{"Type", "Name", "Module", "Cards", "Driver"}};
    for (const CardTypeRow& row : s.types) {
        types.push_back(
            {std::to_string(row.type), row.name, row.module, std::to_string(row.cards),
             DriverText(row)});
    }
    PrintTable(types, out);

    out << "\nModules\n";
    Table modules = {{"Module", "File"}};
    for (const CardTypeRow& row : s.types) modules.push_back({row.module, FileText(row.file)});
    modules.push_back({kServiceModule, FileText(s.service)});
    PrintTable(modules, out);
    PrintProblems(s, out);
    PrintNotInstalled(s, out);
    PrintNothingInstalled(s, out);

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
        out << "\nFunction \"" << ShownText(s.function) << "\"\n";
        Table functions = {{"Type", "Name", "Looked up", "Result"}};
        for (const FunctionRow& row : s.functions) {
            functions.push_back({std::to_string(row.type), kTypeNames[row.type], row.lookedUp,
                                 row.status == ZT_OK ? "found" : api.getErrorString(row.status)});
        }
        PrintTable(functions, out);
    }
}

}  // namespace ztdevinfo
