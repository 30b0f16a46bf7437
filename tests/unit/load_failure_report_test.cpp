// How the trace reports a module that does not load: a module found nowhere is one warning
// per process, a module that is there but refused is an error with its kind, file, cause and
// next step the first time and a short line after, and no explanation is ever made for a load
// that succeeds or while the trace is off.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "diagnostics/trace.h"
#include "library_fixture.h"

namespace ztdev::test {
namespace {

using platform::LoadFailureKind;

class LoadFailureReportTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        fake::UnsetSetting("ZTDEV_DEBUG_FILE");
        Attach("error");
    }

    static void Attach(const char* level) {
        fake::SetSetting("ZTDEV_DEBUG", level);
        frame::ProcessAttach();
    }

    // The lines after the first line of the process that mention `text`.
    static std::vector<std::string> LinesWith(const std::string& text) {
        std::vector<std::string> found;
        const auto& lines = fake::TraceLines();
        std::copy_if(lines.begin() + (lines.empty() ? 0 : 1), lines.end(),
                     std::back_inserter(found),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
        return found;
    }
};

TEST_F(LoadFailureReportTest, AModuleFoundNowhereIsOneWarningPerProcess) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ZTDevOpenDriver(3), ZT_OPEN_DRIVER_FAILED);
    EXPECT_EQ(LinesWith("MQ505d32.dll"),
              std::vector<std::string>{
                  "ztdev: warning: [4242] \"MQ505d32.dll\" not installed (not-found); looked in "
                  "/fake/MQ505d32.dll (fake search path): nothing\n"});
    // A new process (attach) reports it again.
    Attach("error");
    EXPECT_EQ(ZTDevOpenDriver(3), ZT_OPEN_DRIVER_FAILED);
    EXPECT_EQ(LinesWith("MQ505d32.dll").size(), 2u);
}

TEST_F(LoadFailureReportTest, AModuleThatIsThereButRefusedIsAnErrorExplainedOnce) {
    const struct {
        LoadFailureKind kind;
        const char* word;
        const char* nextStep;
    } cases[] = {
        {LoadFailureKind::kNotReadable, "not-readable",
         "make /fake/MQ5Box.dll readable by this user"},
        {LoadFailureKind::kNotAModule, "not-a-module",
         "replace /fake/MQ5Box.dll by the real module"},
        {LoadFailureKind::kWrongArchitecture, "wrong-architecture",
         "install the fake module in place of /fake/MQ5Box.dll"},
        {LoadFailureKind::kInitFailed, "init-failed", "the module's start-up refused"},
        {LoadFailureKind::kOther, "other", "see the platform's reason"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        fake::Reset();
        Attach("error");
        fake::Break("MQ5Box.dll", static_cast<int>(c.kind));
        EXPECT_EQ(ZTDevOpenDriver(4), ZT_OPEN_DRIVER_FAILED);
        EXPECT_EQ(ZTDevOpenDriver(4), ZT_OPEN_DRIVER_FAILED);
        const std::vector<std::string> lines = LinesWith("MQ5Box.dll");
        // The snapshot's count and two opens: the cause and the places once, then the kind and
        // the file alone.
        ASSERT_EQ(lines.size(), 4u);
        const std::string first = lines[0];
        EXPECT_EQ(first.rfind(std::string("ztdev: error: [4242] load \"MQ5Box.dll\" failed: ") +
                                  c.word + ": /fake/MQ5Box.dll: broken on purpose; " +
                                  c.nextStep,
                              0),
                  0u)
            << first;
        EXPECT_NE(first.find("(platform: MQ5Box.dll: not installed)"), std::string::npos);
        EXPECT_EQ(lines[1], "ztdev: error: [4242] load \"MQ5Box.dll\": looked in "
                            "/fake/MQ5Box.dll (fake search path): not a module\n");
        const std::string again = std::string("ztdev: error: [4242] load \"MQ5Box.dll\" failed: ") +
                                  c.word + ", /fake/MQ5Box.dll (explained above)\n";
        EXPECT_EQ(lines[2], again);
        EXPECT_EQ(lines[3], again);
    }
}

// A module that fails again for the same cause is explained once; a change of what the
// explanation examined has the next failure explained anew, and a new cause reported in full.
TEST_F(LoadFailureReportTest, ARepeatedFailureIsExplainedOnceUntilWhatItExaminedChanges) {
    fake::Break("MQ5Box.dll", static_cast<int>(LoadFailureKind::kNotAModule));
    EXPECT_EQ(ZTDevOpenDriver(4), ZT_OPEN_DRIVER_FAILED);  // after the snapshot's failures
    std::size_t explained = fake::Explanations();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ZTDevOpenDriver(4), ZT_OPEN_DRIVER_FAILED);
        EXPECT_EQ(ZTDevOpenDriver(3), ZT_OPEN_DRIVER_FAILED);  // not installed
    }
    EXPECT_EQ(fake::Explanations(), explained);

    fake::Break("MQ5Box.dll", static_cast<int>(LoadFailureKind::kWrongArchitecture));
    EXPECT_EQ(ZTDevOpenDriver(4), ZT_OPEN_DRIVER_FAILED);
    EXPECT_EQ(fake::Explanations(), explained + 1);
    explained = fake::Explanations();
    EXPECT_EQ(ZTDevOpenDriver(4), ZT_OPEN_DRIVER_FAILED);
    EXPECT_EQ(fake::Explanations(), explained);
    const std::vector<std::string> lines = LinesWith("wrong-architecture");
    ASSERT_EQ(lines.size(), 2u);  // the cause in full, then the short line
    EXPECT_EQ(lines[0].rfind("ztdev: error: [4242] load \"MQ5Box.dll\" failed: "
                             "wrong-architecture: /fake/MQ5Box.dll: broken on purpose", 0),
              0u)
        << lines[0];
    EXPECT_EQ(lines[1], "ztdev: error: [4242] load \"MQ5Box.dll\" failed: wrong-architecture, "
                        "/fake/MQ5Box.dll (explained above)\n");

    // A module found nowhere has only the folders searched to compare: a change in one of
    // them (here a file added elsewhere) has it looked for again.
    EXPECT_EQ(ZTDevOpenDriver(3), ZT_OPEN_DRIVER_FAILED);  // looked for after the change above
    explained = fake::Explanations();
    EXPECT_EQ(ZTDevOpenDriver(3), ZT_OPEN_DRIVER_FAILED);
    EXPECT_EQ(fake::Explanations(), explained);
    fake::Break("Another.dll", static_cast<int>(LoadFailureKind::kNotAModule));
    EXPECT_EQ(ZTDevOpenDriver(3), ZT_OPEN_DRIVER_FAILED);
    EXPECT_EQ(fake::Explanations(), explained + 1);
}

TEST_F(LoadFailureReportTest, NoExplanationForALoadThatWorksOrWhileTheTraceIsOff) {
    fake::InstallDriver(0, 2);
    ASSERT_EQ(ZTDevOpenDriver(0), ZT_OK);
    ASSERT_EQ(ZTDevCloseDriver(0), ZT_OK);
    const std::size_t explained = fake::Explanations();  // the snapshot's absent modules
    ASSERT_EQ(ZTDevOpenDriver(0), ZT_OK);
    EXPECT_EQ(fake::Explanations(), explained);

    fake::UnsetSetting("ZTDEV_DEBUG");
    frame::ProcessAttach();
    fake::Break("MQ5Box.dll", static_cast<int>(LoadFailureKind::kNotAModule));
    const std::size_t before = fake::Explanations();
    EXPECT_EQ(ZTDevOpenDriver(4), ZT_OPEN_DRIVER_FAILED);
    EXPECT_EQ(ZTDevOpenDriver(3), ZT_OPEN_DRIVER_FAILED);
    EXPECT_EQ(fake::Explanations(), before);
}

}  // namespace
}  // namespace ztdev::test
