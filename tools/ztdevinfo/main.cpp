// ztdevinfo: shows what the ztdev library finds on this machine: card types, driver modules,
// card counts, the card index table, the static-memory description and, on request, how a
// driver function name is looked up.
#include <iostream>
#include <string>

#include "render.h"
#include "survey.h"
#include "ztdev_api.h"

namespace {

constexpr int kExitRan = 0;
constexpr int kExitUsage = 1;
constexpr int kExitNoLibrary = 2;

constexpr int kExitFailures = 3;

// The usage text; where --module-dir stands in the search and where the kit is depend on the
// platform and on where this program is installed.
std::string Usage() {
    const std::string kit = ztdevinfo::KitFolder();
    return std::string(
               "Usage: ztdevinfo [--json] [--func NAME] [--module-dir DIR] [--library FILE]\n"
               "       ztdevinfo --help | --version\n"
               "\n"
               "Shows the card types, whether each driver module opens, the card counts, the "
               "table of\n"
               "card indexes and the static-memory description, as the ztdev library reports "
               "them.\n"
               "For each module that is there but does not load: the kind of failure, the "
               "file, and\n"
               "what to do; --json adds where the platform looked and what each place held.\n"
               "\n"
               "  --json            print JSON instead of text\n"
               "  --func NAME       also look NAME up in every driver, with the type name in "
               "front,\n"
               "                    behind, and without it (ZTDevGetFuncAddr)\n"
               "  --module-dir DIR  look for driver and memory service modules in DIR too:\n") +
           ztdevinfo::ModuleDirPlacement() +
           "                    (e.g. the simulated card kit" +
           (kit.empty() ? std::string(", not installed beside this program)\n")
                        : ", " + kit + ")\n") +
           "  --library FILE    load this ztdev library file instead of looking for it\n"
           "  -h, --help        show this text\n"
           "  --version         show the version\n"
           "\n"
           "Exit status: 0 when every module that is present loads (a module that is not\n"
           "installed is no failure); 3 when a module is present but does not load, or a "
           "driver\n"
           "lacks its count function; 1 for a wrong command line; 2 when the library cannot "
           "be\n"
           "loaded.\n";
}

struct Options {
    bool json = false;
    std::string function;
    std::string moduleDir;
    std::string library;
};

// Whether --json is among the arguments: then every outcome, a wrong command line included, is
// one JSON document on standard output.
bool WantsJson(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--json") return true;
        // The value of an option that takes one is never an option itself.
        const std::string arg = argv[i];
        if (arg == "--func" || arg == "--module-dir" || arg == "--library") ++i;
    }
    return false;
}

bool g_json = false;

// Ends the program with `status`: the line on standard error, and under --json the JSON
// document on standard output; the usage text follows a wrong command line in text mode.
int Fail(const std::string& message, int status) {
    std::cerr << "ztdevinfo: " << message << '\n';
    if (g_json) {
        ztdevinfo::RenderJsonError(message, status, std::cout);
    } else if (status == kExitUsage) {
        std::cerr << '\n' << Usage();
    }
    return status;
}

int UsageError(const std::string& message) { return Fail(message, kExitUsage); }

}  // namespace

int main(int argc, char** argv) {
    argv = ztdevinfo::StartProgram(argc, argv);
    Options options;
    g_json = WantsJson(argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string& target) {
            if (i + 1 >= argc) return false;
            target = argv[++i];
            return true;
        };
        if (arg == "--help" || arg == "-h") {
            if (g_json) {
                ztdevinfo::RenderJsonAbout(Usage(), std::cout);
            } else {
                std::cout << Usage();
            }
            return kExitRan;
        } else if (arg == "--version") {
            if (g_json) {
                ztdevinfo::RenderJsonAbout("", std::cout);
            } else {
                std::cout << "ztdevinfo " << ZTDEV_VERSION_STRING << '\n';
            }
            return kExitRan;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--func") {
            if (!value(options.function) || options.function.empty()) {
                return UsageError("--func needs a function name");
            }
        } else if (arg == "--module-dir") {
            if (!value(options.moduleDir)) return UsageError("--module-dir needs a folder");
        } else if (arg == "--library") {
            if (!value(options.library)) return UsageError("--library needs a file");
        } else {
            return UsageError("unknown argument " + arg);
        }
    }

    std::string error;
    if (!options.moduleDir.empty() &&
        !ztdevinfo::UseModuleDirectory(options.moduleDir, argv, error)) {
        return Fail(error, kExitUsage);
    }
    ztdevinfo::ZtdevApi api;
    if (!ztdevinfo::LoadZtdev(options.library, api, error)) {
        return Fail("cannot load the ztdev library: " + error, kExitNoLibrary);
    }

    const std::string moduleDir =
        options.moduleDir.empty() ? std::string() : ztdevinfo::AbsoluteFolder(options.moduleDir);
    const ztdevinfo::Survey survey = ztdevinfo::TakeSurvey(api, options.function, moduleDir);
    if (options.json) {
        ztdevinfo::RenderJson(survey, api, std::cout);
    } else {
        ztdevinfo::RenderText(survey, api, std::cout);
    }
    std::cout.flush();
    return ztdevinfo::HasFailures(survey) ? kExitFailures : kExitRan;
}
