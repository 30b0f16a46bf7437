// The opt-in trace on the fake platform: how ZTDEV_DEBUG and ZTDEV_DEBUG_FILE are read at
// attach, what each level writes, that nothing is written while it is off, that lines stay
// bounded and printable, and that the library behaves exactly the same at every level.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "diagnostics/trace.h"
#include "library_fixture.h"

namespace ztdev::test {
namespace {

namespace trace = diagnostics::trace;

class TraceTest : public LibraryTest {
protected:
    // Off, whatever the test program's environment says: the settings are unset in the fake
    // world before the first attach, which would otherwise read them from the environment.
    void SetUp() override {
        fake::ResetAll();
        fake::UnsetSetting("ZTDEV_DEBUG");
        fake::UnsetSetting("ZTDEV_DEBUG_FILE");
        frame::ProcessAttach();
    }

    // A new attach with ZTDEV_DEBUG set to `value`.
    static void AttachWith(const std::string& value) {
        fake::SetSetting("ZTDEV_DEBUG", value);
        frame::ProcessAttach();
    }

    static bool HasLine(const std::string& line) {
        const auto& lines = fake::TraceLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    static int LinesOfLevel(const std::string& level) {
        const std::string prefix = "ztdev: " + level + ": ";
        return static_cast<int>(std::count_if(
            fake::TraceLines().begin(), fake::TraceLines().end(),
            [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
    }
};

// What a run of the library observably did, for comparing runs at different levels.
struct Observed {
    std::vector<std::int32_t> statuses;
    std::vector<std::int32_t> outputs;
    std::vector<int> references, loads, lookups;
    std::vector<int> countCalls, serviceCalls;
    std::vector<std::string> messages;
    std::size_t allocations = 0;
};

// A run that meets every kind of event: counts with a missing driver and a driver without its
// count function, the snapshot, opens that work and fail, lookups found and not, a name too
// long to compose, the service's answers (one of them a failure), lock, unlock and fill.
Observed TypicalRun() {
    fake::InstallDriver(0, 2);
    fake::InstallDriver(2, 1, false);
    fake::InstallDriver(3, 4);
    fake::InstallDriver(4, 1);
    fake::InstallService();
    fake::Service().answer[static_cast<int>(fake::ServiceFunction::SetStaticMem)] = 0;
    Observed seen;
    auto status = [&](std::int32_t s) { seen.statuses.push_back(s); };
    std::int32_t count = -1, type = -1, position = -1;
    status(ZTDevGetCardNumber(0, &count));
    seen.outputs.push_back(count);
    status(ZTDevOpenDriver(0));
    status(ZTDevOpenDriver(1));
    void* entry = nullptr;
    status(ZTDevGetFuncAddr(0, "GetCardNumber", &entry, 1, 1));
    status(ZTDevGetFuncAddr(0, "Missing", &entry, 0, 0));
    status(ZTDevGetFuncAddr(0, std::string(150, 'x').c_str(), &entry, 1, 0));
    status(ZTDevGetFuncAddr(1, "GetCardNumber", &entry, 1, 1));
    status(ZTDevGetTypeFromIndex(3, &type, &position));
    seen.outputs.push_back(type);
    seen.outputs.push_back(position);
    std::uint32_t word0 = 0, word1 = 0;
    status(ZTDevGetStaticMem(&word0, &word1));
    seen.outputs.push_back(static_cast<std::int32_t>(word0));
    status(ZTDevSetStaticMem(5));
    int block[4] = {};
    status(ZTDevAllocDynamicMem(block));
    fake::HoldModule(fake::kServiceModule);
    StaticMemLockBlock lock{};
    lock.request = 1;
    status(ZTDevStaticMemLock(&lock));
    status(ZTDevStaticMemUnlock(&lock));
    status(ZTDevFillStaticMem(1, 2, 0xAB));
    fake::DropModule(fake::kServiceModule);
    status(ZTDevCloseDriver(0));
    status(ZTDevCloseDriver(0));
    for (const char* file : fake::kDriverModuleNames) {
        seen.references.push_back(fake::References(file));
        seen.loads.push_back(fake::Module(file).loads);
        seen.lookups.push_back(fake::Module(file).lookups);
    }
    seen.references.push_back(fake::References(fake::kServiceModule));
    seen.loads.push_back(fake::Module(fake::kServiceModule).loads);
    seen.lookups.push_back(fake::Module(fake::kServiceModule).lookups);
    for (int calls : fake::Drivers().countCalls) seen.countCalls.push_back(calls);
    for (int calls : fake::Service().calls) seen.serviceCalls.push_back(calls);
    seen.messages = fake::Messages();
    seen.allocations = fake::Allocations();
    return seen;
}

TEST(TraceLevels, NamesAndNumbersAreParsed) {
    const struct {
        const char* text;
        int level;
    } cases[] = {
        {"0", trace::kOff},      {"1", trace::kError},     {"2", trace::kInfo},
        {"3", trace::kTrace},    {"4", trace::kTrace},     {"99999999999", trace::kTrace},
        {"002", trace::kInfo},   {"error", trace::kError}, {"ERROR", trace::kError},
        {"Info", trace::kInfo},  {"trace", trace::kTrace}, {"", -1},
        {"-1", -1},              {" 1", -1},               {"1 ", -1},
        {"debug", -1},           {"errors", -1},           {"inf", -1},
        {"yes", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(trace::ParseLevel(c.text), c.level) << c.text;
}

TEST_F(TraceTest, TheSettingIsReadAtAttach) {
    const struct {
        const char* value;  // null: unset
        int level;
        std::vector<std::string> standardError;
    } cases[] = {
        {nullptr, trace::kOff, {}},
        {"", trace::kOff, {}},
        {"0", trace::kOff, {}},
        {"error", trace::kError, {}},
        {"info", trace::kInfo, {}},
        {"3", trace::kTrace, {}},  // shown as "trace" in the first line
        {"verbose", trace::kOff,
         {"ztdev: warning: [4242] ZTDEV_DEBUG=\"verbose\" is not a trace level (error, info, "
          "trace, or "
          "0 to 3); the trace stays off\n"}},
        {"a very long value that does not fit", trace::kOff,
         {"ztdev: warning: [4242] ZTDEV_DEBUG=\"a very long value that does not...\" is not a "
          "trace "
          "level (error, info, trace, or 0 to 3); the trace stays off\n"}},
        {"1\x1b[2J", trace::kOff,
         {"ztdev: warning: [4242] ZTDEV_DEBUG=\"1\\x1b[2J\" is not a trace level (error, info, "
          "trace, "
          "or 0 to 3); the trace stays off\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
        CaseEnd end{*this};
        if (c.value != nullptr) {
            fake::SetSetting("ZTDEV_DEBUG", c.value);
        } else {
            fake::UnsetSetting("ZTDEV_DEBUG");
        }
        frame::ProcessAttach();
        EXPECT_EQ(trace::Level(), c.level);
        EXPECT_EQ(fake::StandardErrorLines(), c.standardError);
        if (c.level == trace::kOff) {
            EXPECT_EQ(fake::TraceLines(), std::vector<std::string>{});
        } else {
            // The first line at every level: who writes, at which level, to where.
            ASSERT_EQ(fake::TraceLines().size(), 1u);
            EXPECT_EQ(fake::TraceLines().front(),
                      std::string("ztdev: info: [4242] ztdev " ZTDEV_VERSION_STRING
                                  ", library /fake/libztdev, program /fake/program: trace at "
                                  "level ") +
                          (c.level == trace::kTrace ? "trace" : c.value) + " to standard error\n");
        }
        frame::ProcessDetach();
        EXPECT_EQ(trace::Level(), trace::kOff) << "detach switches the trace off";
    }
}

TEST_F(TraceTest, OffWritesNothingAtAll) {
    TypicalRun();
    EXPECT_EQ(fake::TraceLines(), std::vector<std::string>{});
    EXPECT_EQ(fake::StandardErrorLines(), std::vector<std::string>{});
}

TEST_F(TraceTest, ErrorLevelShowsTheProblemsAsWarningsOnce) {
    AttachWith("error");
    TypicalRun();
    // Type 1 has no module (the snapshot's count and the open both meet it), type 2's driver
    // has no count function and the service refuses the setting: warnings, each once.
    const std::vector<std::string> expected = {
        "ztdev: info: [4242] ztdev " ZTDEV_VERSION_STRING ", library /fake/libztdev, program "
        "/fake/program: trace at level error to standard error\n",
        "ztdev: warning: [4242] \"ZT2Ad32.dll\" not installed (not-found); looked in "
        "/fake/ZT2Ad32.dll (fake search path): nothing\n",
        "ztdev: warning: [4242] driver \"ZT2Bd32.dll\" has no count function ZT2BGetCardNumber, "
        "so its cards count 0: the file is not the driver of card type ZT2B; install that "
        "driver\n",
        "ztdev: warning: [4242] memory service RvxSetStaticMem refused the request (answered "
        "0): -30 ZT_INTERNAL_ERROR\n",
    };
    EXPECT_EQ(fake::TraceLines(), expected);
}

TEST_F(TraceTest, InfoLevelShowsEveryModuleAccessAndServiceAnswer) {
    AttachWith("info");
    TypicalRun();
    const char* const expected[] = {
        "ztdev: info: [4242] load \"ZT1Ad32.dll\": loaded /fake/ZT1Ad32.dll\n",
        "ztdev: info: [4242] lookup \"ZT1AGetCardNumber\" in \"ZT1Ad32.dll\": found at ",  // prefix
        "ztdev: info: [4242] ZT1AGetCardNumber answered 2\n",
        "ztdev: info: [4242] release \"ZT1Ad32.dll\": one reference dropped\n",
        "ztdev: info: [4242] lookup \"ZT2BGetCardNumber\" in \"ZT2Bd32.dll\": not found\n",
        "ztdev: info: [4242] snapshot taken: counts 2 0 0 4 1, static memory 0x00001000 0x00002000 "
        "valid\n",
        "ztdev: info: [4242] RvxGetStaticMem answered 1: 0 ZT_OK\n",
        "ztdev: info: [4242] static memory description 0x00001000 0x00002000: 0 ZT_OK\n",
        "ztdev: info: [4242] find \"ZT1Ad32.dll\": loaded from /fake/ZT1Ad32.dll\n",
        "ztdev: info: [4242] lookup \"Missing\" in \"ZT1Ad32.dll\": not found\n",
        "ztdev: info: [4242] lookup in \"ZT1Ad32.dll\" not made: the name would be longer than 99 "
        "characters\n",
        "ztdev: info: [4242] find \"ZT2Ad32.dll\": not loaded\n",
        "ztdev: info: [4242] RvxSetStaticMem answered 0: -30 ZT_INTERNAL_ERROR\n",
        "ztdev: info: [4242] RvxDynamicMemAlloc answered 1: 0 ZT_OK\n",
        "ztdev: info: [4242] RvxStaticMemLock answered 1, left allocated 1, address 0x5000: 0 "
        "ZT_OK\n",
        "ztdev: info: [4242] RvxStaticMemUnlock answered 1: 0 ZT_OK\n",
        "ztdev: info: [4242] RvxFillStaticMem answered 1: 0 ZT_OK\n",
        "ztdev: info: [4242] release \"ZT1Ad32.dll\": not loaded, nothing to release\n",
    };
    for (const char* line : expected) {
        const std::string text = line;
        const bool found = std::any_of(
            fake::TraceLines().begin(), fake::TraceLines().end(), [&](const std::string& each) {
                return text.back() == '\n' ? each == text : each.rfind(text, 0) == 0;
            });
        EXPECT_TRUE(found) << text;
    }
    EXPECT_TRUE(HasLine("ztdev: info: [4242] load \"ZT2Ad32.dll\" failed: not installed (reported "
                        "above)\n"));
    EXPECT_EQ(LinesOfLevel("trace"), 0);
}

TEST_F(TraceTest, TraceLevelShowsEachExportedCallWithItsStatus) {
    AttachWith("trace");
    TypicalRun();
    EXPECT_TRUE(HasLine("ztdev: trace: [4242] ZTDevOpenDriver(1) = -6 ZT_OPEN_DRIVER_FAILED\n"));
    EXPECT_TRUE(HasLine("ztdev: trace: [4242] ZTDevSetStaticMem(0x00000005) = -30 "
                        "ZT_INTERNAL_ERROR\n"));
    EXPECT_TRUE(HasLine("ztdev: trace: [4242] ZTDevFillStaticMem(0x00000001, 0x00000002, 0xab) = "
                        "0 ZT_OK\n"));
    EXPECT_TRUE(HasLine("ztdev: trace: [4242] ZTDevCloseDriver(0) = 0 ZT_OK\n"));
    // One line per exported call made by the run.
    EXPECT_EQ(LinesOfLevel("trace"), 16);
    EXPECT_EQ(ZTDevGetErrorString(-6), std::string("ZT_OPEN_DRIVER_FAILED"));
    EXPECT_EQ(fake::TraceLines().back(),
              "ztdev: trace: [4242] ZTDevGetErrorString(-6) = \"ZT_OPEN_DRIVER_FAILED\"\n");
}

TEST_F(TraceTest, OutputsAreShownOnlyWhenTheCallWroteThem) {
    AttachWith("trace");
    fake::InstallDriver(0, 3);
    // Pointers that must never be read: the calls refuse before they touch them.
    auto* count = reinterpret_cast<std::int32_t*>(0x10);
    auto* name = reinterpret_cast<const char*>(0x20);
    auto* entry = reinterpret_cast<void**>(0x30);
    EXPECT_EQ(ZTDevGetCardNumber(9, count), ZT_PARAMETER_OUT_OF_BOUND);
    EXPECT_EQ(fake::TraceLines().back(),
              "ztdev: trace: [4242] ZTDevGetCardNumber(9, 0x10) = -12 ZT_PARAMETER_OUT_OF_BOUND\n");
    EXPECT_EQ(ZTDevGetFuncAddr(-1, name, entry, 1, 0), ZT_PARAMETER_OUT_OF_BOUND);
    EXPECT_EQ(fake::TraceLines().back(),
              "ztdev: trace: [4242] ZTDevGetFuncAddr(-1, 0x20, 0x30, 1, 0) = -12 "
              "ZT_PARAMETER_OUT_OF_BOUND\n");
    EXPECT_EQ(ZTDevGetFuncAddr(0, name, entry, 0, 0), ZT_OPEN_DRIVER_FAILED) << "not open";
    EXPECT_EQ(ZTDevGetTypeFromIndex(1, nullptr, nullptr), ZT_PARAMETER_INVALID);
    EXPECT_EQ(fake::TraceLines().back(),
              "ztdev: trace: [4242] ZTDevGetTypeFromIndex(1, NULL, NULL) = -4 "
              "ZT_PARAMETER_INVALID\n");

    std::int32_t cards = -1;
    ASSERT_EQ(ZTDevGetCardNumber(0, &cards), ZT_OK);
    EXPECT_EQ(fake::TraceLines().back(), "ztdev: trace: [4242] ZTDevGetCardNumber(0, " +
                                             std::string(trace::Address(&cards).text) +
                                             " -> 3) = 0 ZT_OK\n");
}

TEST_F(TraceTest, TheLibraryBehavesTheSameAtEveryLevel) {
    const Observed off = TypicalRun();
    Restart();
    for (const char* level : {"error", "info", "trace"}) {
        SCOPED_TRACE(level);
        CaseEnd end{*this};
        AttachWith(level);
        const Observed on = TypicalRun();
        EXPECT_EQ(on.statuses, off.statuses);
        EXPECT_EQ(on.outputs, off.outputs);
        EXPECT_EQ(on.references, off.references);
        EXPECT_EQ(on.loads, off.loads);
        EXPECT_EQ(on.lookups, off.lookups);
        EXPECT_EQ(on.countCalls, off.countCalls);
        EXPECT_EQ(on.serviceCalls, off.serviceCalls);
        EXPECT_EQ(on.messages, off.messages);
        EXPECT_EQ(on.allocations, off.allocations);
        EXPECT_FALSE(fake::TraceLines().empty());
    }
}

TEST_F(TraceTest, TheFileSettingNamesTheDestination) {
    const struct {
        const char* file;
        bool fails;
        std::string destination;
        std::vector<std::string> standardError;
    } cases[] = {
        {"/var/log/zt-%p.log", false, "/var/log/zt-4242.log", {}},
        {"%p%p", false, "42424242", {}},
        {"100%", false, "100%", {}},
        {"", false, "", {}},
        {"/root/zt.log", true, "",
         {"ztdev: warning: [4242] cannot open ZTDEV_DEBUG_FILE \"/root/zt.log\": Permission "
          "denied; "
          "the trace goes to standard error\n"}},
        {nullptr, false, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file != nullptr ? c.file : "(unset)");
        CaseEnd end{*this};
        if (c.file != nullptr) fake::SetSetting("ZTDEV_DEBUG_FILE", c.file);
        fake::FailTraceFile(c.fails);
        AttachWith("1");
        EXPECT_EQ(fake::TraceFile(), c.destination);
        EXPECT_EQ(fake::StandardErrorLines(), c.standardError);
        EXPECT_EQ(trace::Level(), trace::kError) << "the trace is on either way";
    }
    // A path too long to take, as it is or once "%p" has grown it.
    std::string grows;
    for (int i = 0; i < 300; ++i) grows += "%p";
    for (const std::string& path : {std::string(2000, 'p'), grows}) {
        CaseEnd end{*this};
        fake::SetSetting("ZTDEV_DEBUG_FILE", path);
        AttachWith("1");
        EXPECT_EQ(fake::TraceFile(), "");
        ASSERT_EQ(fake::StandardErrorLines().size(), 1u);
        EXPECT_EQ(fake::StandardErrorLines()[0].rfind("ztdev: warning: [4242] ZTDEV_DEBUG_FILE "
                                                      "is longer "
                                                      "than 1023 bytes",
                                                      0),
                  0u);
    }
}

TEST(TraceFormatting, TextFromOutsideIsEscapedAndBounded) {
    EXPECT_STREQ(trace::Escaped("plain name.dll").text, "plain name.dll");
    EXPECT_STREQ(trace::Escaped("a\"b\\c\n\x01\x7f\xff%s").text,
                 "a\\\"b\\\\c\\x0a\\x01\\x7f\\xff%s");
    EXPECT_STREQ(trace::Escaped(nullptr).text, "NULL");
    // A path in any language reads as written; what is not valid UTF-8, and the C1 controls
    // that a terminal may obey, are escaped byte by byte.
    const struct {
        const char* text;
        const char* shown;
    } kUtf8[] = {
        {"C:\\\xe6\x95\xb0\xe6\x8d\xae-J\xc3\xbcrgen x",
         "C:\\\\\xe6\x95\xb0\xe6\x8d\xae-J\xc3\xbcrgen x"},
        {"\xf0\x9f\x93\xb7 \xc2\xa0\xef\xbf\xbd", "\xf0\x9f\x93\xb7 \xc2\xa0\xef\xbf\xbd"},
        {"\xc3", "\\xc3"},                          // cut at the end
        {"\xc3x", "\\xc3x"},                        // lead without continuation
        {"\xbf\xc3\xbc", "\\xbf\xc3\xbc"},              // stray continuation byte
        {"\xc0\xaf\xe0\x80\xaf", "\\xc0\\xaf\\xe0\\x80\\xaf"},  // overlong forms
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},              // a surrogate
        {"\xf4\x90\x80\x80\xf5", "\\xf4\\x90\\x80\\x80\\xf5"},  // past U+10FFFF
        {"\xc2\x9b" "31m", "\\xc2\\x9b" "31m"},            // C1 control (CSI)
        {"\xe6\x95" "\xe6\x95\xb0", "\\xe6\\x95\xe6\x95\xb0"},  // sequence cut short
    };
    for (const auto& c : kUtf8) EXPECT_STREQ(trace::Escaped(c.text).text, c.shown) << c.shown;
    // A sequence that the limit cuts is not read past the limit.
    EXPECT_STREQ(trace::Escaped("ab\xc3\xbc", 3).text, "ab\\xc3...");
    // No terminator within the bytes that may be read: only those are read.
    const std::vector<char> unterminated(trace::kShownBytes, 'n');
    EXPECT_EQ(std::string(trace::Escaped(unterminated.data()).text),
              std::string(trace::kShownBytes, 'n') + "...");
    const char five[5] = {'a', 'b', 'c', 'd', 'e'};
    EXPECT_STREQ(trace::Escaped(five, sizeof five).text, "abcde...");
    // The worst case, every byte escaped, still fits.
    const std::vector<char> binary(trace::kShownBytes + 10, '\x02');
    EXPECT_EQ(std::string(trace::Escaped(binary.data()).text).size(), trace::kShownBytes * 4 + 3);
    EXPECT_STREQ(trace::Address(nullptr).text, "NULL");
    EXPECT_STREQ(trace::Address(reinterpret_cast<void*>(0xBEEF)).text, "0xbeef");
}

TEST_F(TraceTest, ALineTooLongForItsBufferIsCutAndStaysOneLine) {
    AttachWith("info");
    const std::string huge(5000, 'h');
    trace::Line(trace::kInfo, "%s %s %s", huge.c_str(), huge.c_str(), huge.c_str());
    const std::string& line = fake::TraceLines().back();
    EXPECT_LT(line.size(), 2048u);
    EXPECT_EQ(line.substr(line.size() - 4), "...\n");
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    // The fake checks every line's shape (prefix, printable, one line break) as it is written.
}

TEST_F(TraceTest, ALineCutInTheMiddleOfACharacterStaysValidUtf8) {
    AttachWith("info");
    // Three-byte characters at every offset from the cut; the fake checks each line written
    // is valid UTF-8 (a violation otherwise, reported at the end of the test).
    const std::string wide = [] {
        std::string text;
        for (int i = 0; i < 1000; ++i) text += "\xe6\x95\xb0";
        return text;
    }();
    for (int shift = 0; shift < 3; ++shift) {
        trace::Line(trace::kInfo, "%.*s%s", shift, "ab", wide.c_str());
        const std::string& line = fake::TraceLines().back();
        EXPECT_EQ(line.substr(line.size() - 4), "...\n");
        EXPECT_LT(line.size(), 2048u);
    }
}

TEST_F(TraceTest, LevelNamesAreTakenInAnyCase) {
    const struct {
        const char* value;
        int level;
    } cases[] = {
        {"ERROR", trace::kError}, {"eRrOr", trace::kError}, {"Info", trace::kInfo},
        {"INFO", trace::kInfo},   {"TRACE", trace::kTrace}, {"tRaCe", trace::kTrace},
        {"ERRORS", -1},           {"TRAC", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(trace::ParseLevel(c.value), c.level);
        CaseEnd end{*this};
        AttachWith(c.value);
        EXPECT_EQ(trace::Level(), c.level < 0 ? trace::kOff : c.level);
        EXPECT_EQ(fake::StandardErrorLines().size(), c.level < 0 ? 1u : 0u);
    }
}

// The longest line is 2047 bytes, its line break included: an event that just fits is whole,
// one byte more and it is cut.
TEST_F(TraceTest, AnEventThatJustFitsIsWholeAndOneByteMoreIsCut) {
    AttachWith("info");
    trace::Line(trace::kInfo, "%s", "");
    const std::size_t prefix = fake::TraceLines().back().size() - 1;  // without the line break
    constexpr std::size_t kLongest = 2047;
    const std::string fits(kLongest - 1 - prefix, 'f');
    trace::Line(trace::kInfo, "%s", fits.c_str());
    const std::string whole = fake::TraceLines().back();
    EXPECT_EQ(whole.size(), kLongest);
    EXPECT_EQ(whole.substr(prefix), fits + "\n");

    const std::string over = fits + "o";
    trace::Line(trace::kInfo, "%s", over.c_str());
    const std::string cut = fake::TraceLines().back();
    EXPECT_EQ(cut.size(), kLongest);
    EXPECT_EQ(cut.substr(prefix), fits.substr(0, fits.size() - 3) + "...\n");
}

// ZTDEV_DEBUG_FILE is taken up to 1023 bytes, as given and once "%p" is replaced (by 4242 on
// the fake platform).
TEST_F(TraceTest, TheFilePathIsTakenUpToItsLimitBeforeAndAfterExpansion) {
    const struct {
        std::string path;
        std::string destination;  // "": refused, the trace on standard error
    } cases[] = {
        {std::string(1023, 'a'), std::string(1023, 'a')},
        {std::string(1024, 'a'), ""},
        {"%p" + std::string(1019, 'b'), "4242" + std::string(1019, 'b')},
        {"%p" + std::string(1020, 'b'), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.size());
        CaseEnd end{*this};
        fake::SetSetting("ZTDEV_DEBUG_FILE", c.path);
        AttachWith("1");
        EXPECT_EQ(fake::TraceFile(), c.destination);
        EXPECT_EQ(fake::StandardErrorLines().size(), c.destination.empty() ? 1u : 0u);
    }
}

TEST_F(TraceTest, TheFileIsOpenOnlyWhileTheTraceIsOn) {
    fake::SetSetting("ZTDEV_DEBUG_FILE", "/var/log/zt.log");
    for (const char* off : {"0", "", "00", "verbose"}) {
        SCOPED_TRACE(off);
        CaseEnd end{*this};
        fake::SetSetting("ZTDEV_DEBUG_FILE", "/var/log/zt.log");
        AttachWith(off);
        EXPECT_EQ(fake::TraceFile(), "") << "a trace that is off opens (creates) no file";
    }
    fake::SetSetting("ZTDEV_DEBUG_FILE", "/var/log/zt.log");
    AttachWith("error");
    EXPECT_EQ(fake::TraceFile(), "/var/log/zt.log");
    frame::ProcessDetach();
    EXPECT_EQ(fake::TraceFile(), "") << "closed when the library is unloaded";
}

TEST_F(TraceTest, StaticMemoryWordsAreShownAsEightHexDigits) {
    AttachWith("trace");
    fake::InstallService();
    fake::Service().word0 = 0x1000;
    fake::Service().word1 = 0xfedcba98;
    std::uint32_t word0 = 0, word1 = 0;
    ASSERT_EQ(ZTDevGetStaticMem(&word0, &word1), ZT_OK);
    const std::string expected = "ZTDevGetStaticMem(" + std::string(trace::Address(&word0).text) +
                                 " -> 0x00001000, " + trace::Address(&word1).text +
                                 " -> 0xfedcba98) = 0 ZT_OK\n";
    const std::string& line = fake::TraceLines().back();
    EXPECT_NE(line.find(expected), std::string::npos) << line;
}

TEST_F(TraceTest, AModuleTakenFromTheCurrentFolderIsAWarningAtLevelError) {
    // The type-0 driver and the service come from the current folder, the type-3 driver not.
    const auto install = [] {
        fake::InstallDriver(0, 2);
        fake::InstallDriver(3, 1);
        fake::InstallService();
        fake::PlantInCurrentFolder(fake::kDriverModuleNames[0]);
        fake::PlantInCurrentFolder(fake::kServiceModule);
    };
    install();
    EXPECT_EQ(ZTDevOpenDriver(0), ZT_OK);
    EXPECT_EQ(fake::CurrentFolderQueries(), 0u) << "no question asked while the trace is off";
    EXPECT_EQ(fake::TraceLines(), std::vector<std::string>{});
    ZTDevCloseDriver(0);
    Restart();

    install();
    AttachWith("error");
    EXPECT_EQ(ZTDevOpenDriver(3), ZT_OK);  // the snapshot loads every driver and the service
    std::vector<std::string> warnings;
    for (const std::string& line : fake::TraceLines()) {
        // Types 1, 2 and 4 are not installed: their own warnings are not this test's.
        if (line.find(" warning: ") != std::string::npos &&
            line.find("not installed") == std::string::npos) {
            warnings.push_back(line);
        }
    }
    const std::string tail = ": loaded from the current folder, /fake/";
    ASSERT_EQ(warnings.size(), 2u) << "the planted driver and service, not the type-3 driver";
    EXPECT_NE(warnings[0].find("load \"ZT1Ad32.dll\"" + tail + "ZT1Ad32.dll;"), std::string::npos)
        << warnings[0];
    EXPECT_NE(warnings[1].find("load \"Rvxmemsv.dll\"" + tail + "Rvxmemsv.dll;"),
              std::string::npos)
        << warnings[1];
    ZTDevCloseDriver(3);
}

}  // namespace
}  // namespace ztdev::test
