// Module access: reference counting of load, find and release, and the transient and
// use-if-loaded disciplines, on a probe module of the fake platform.
#include <cstdint>

#include "frame/module_access.h"
#include "library_fixture.h"

namespace ztdev::test {
namespace {

constexpr char kModule[] = "Probe.dll";
constexpr char kFunction[] = "ProbeFunction";
constexpr frame::StatusCode kProbeAnswer = 7;  // what the probe's call returns as its status

int gProbeCalls = 0;
std::int32_t Probe() {
    ++gProbeCalls;
    return kProbeAnswer;
}

class ModuleAccessTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        gProbeCalls = 0;
        referencesDuringCall = -1;
    }

    static void InstallProbe(bool withFunction) {
        fake::Install(kModule);
        if (withFunction) fake::SetExport(kModule, kFunction, reinterpret_cast<void*>(Probe));
    }

    // The call handed to CallTransient and CallIfLoaded: notes the module's references while it
    // runs, calls the probe and passes its answer on.
    auto ProbeCall() {
        return [this](void* address) {
            referencesDuringCall = fake::References(kModule);
            return frame::AsFunction<std::int32_t()>(address)();
        };
    }

    int referencesDuringCall = -1;
};

TEST_F(ModuleAccessTest, EachLoadAddsAReferenceAndEachReleaseDropsOne) {
    fake::Install(kModule);
    EXPECT_EQ(frame::LoadModule(kModule), ZT_OK);
    EXPECT_EQ(frame::LoadModule(kModule), ZT_OK);
    EXPECT_EQ(fake::References(kModule), 2);

    EXPECT_EQ(frame::ReleaseModule(kModule), ZT_OK);
    EXPECT_EQ(fake::References(kModule), 1);
    EXPECT_NE(frame::FindModule(kModule), nullptr) << "loaded twice, released once";

    EXPECT_EQ(frame::ReleaseModule(kModule), ZT_OK);
    EXPECT_EQ(fake::References(kModule), 0);
    EXPECT_EQ(frame::FindModule(kModule), nullptr);
}

TEST_F(ModuleAccessTest, LoadOfAModuleThatCannotBeLoadedFails) {
    EXPECT_EQ(frame::LoadModule(kModule), ZT_OPEN_DRIVER_FAILED) << "never installed";
    fake::Install(kModule);
    fake::Uninstall(kModule);
    EXPECT_EQ(frame::LoadModule(kModule), ZT_OPEN_DRIVER_FAILED) << "uninstalled";
    EXPECT_EQ(fake::References(kModule), 0);
}

TEST_F(ModuleAccessTest, ReleaseOfAModuleNotLoadedReturnsZeroAndDoesNothing) {
    EXPECT_EQ(frame::ReleaseModule(kModule), ZT_OK) << "unknown module";
    fake::Install(kModule);
    EXPECT_EQ(frame::ReleaseModule(kModule), ZT_OK) << "installed, not loaded";
    EXPECT_EQ(fake::References(kModule), 0);
    EXPECT_EQ(fake::TotalReferences(), 0);
    // A release of an unloaded module would be recorded as a violation, checked at tear-down.
}

TEST_F(ModuleAccessTest, FindNeverLoadsNorChangesTheCount) {
    fake::Install(kModule);
    EXPECT_EQ(frame::FindModule(kModule), nullptr);
    EXPECT_EQ(fake::Module(kModule).loads, 0);

    ASSERT_TRUE(fake::HoldModule(kModule));
    EXPECT_NE(frame::FindModule(kModule), nullptr);
    EXPECT_NE(frame::FindModule(kModule), nullptr);
    EXPECT_EQ(fake::References(kModule), 1);
    EXPECT_EQ(fake::Module(kModule).loads, 1);
}

TEST_F(ModuleAccessTest, LookupMatchesTheExactNameCaseIncluded) {
    InstallProbe(true);
    ASSERT_TRUE(fake::HoldModule(kModule));
    platform::ModuleHandle module = frame::FindModule(kModule);
    EXPECT_EQ(frame::LookupSymbol(kModule, module, kFunction), reinterpret_cast<void*>(Probe));
    for (const char* other : {"probefunction", "PROBEFUNCTION", "ProbeFunctio", "ProbeFunctionX", ""}) {
        EXPECT_EQ(frame::LookupSymbol(kModule, module, other), nullptr) << other;
    }
}

struct DisciplineCase {
    const char* label;
    bool installed;     // loadable at the time of the call
    bool withFunction;  // exports the probe
    bool held;          // another party holds one reference (taken before any uninstall)
    frame::StatusCode status;
    int referencesDuringCall;  // -1: the call is not made
};

void Arrange(const DisciplineCase& c) {
    if (c.installed || c.held) {
        fake::Install(kModule);
        if (c.withFunction) fake::SetExport(kModule, kFunction, reinterpret_cast<void*>(Probe));
    }
    if (c.held) {
        ASSERT_TRUE(fake::HoldModule(kModule));
    }
    if (!c.installed) fake::Uninstall(kModule);
}

TEST_F(ModuleAccessTest, TransientUseLeavesTheReferenceCountAsItFoundIt) {
    const DisciplineCase cases[] = {
        {"missing module", false, false, false, ZT_OPEN_DRIVER_FAILED, -1},
        {"function absent", true, false, false, ZT_NOT_SUPPORT_INTERFACE, -1},
        {"present", true, true, false, kProbeAnswer, 1},
        {"held, function absent", true, false, true, ZT_NOT_SUPPORT_INTERFACE, -1},
        {"held, present", true, true, true, kProbeAnswer, 2},
        // The load fails but the holder's module is found: it is used, and the holder keeps
        // its reference (nothing of ours was taken, so nothing is given back).
        {"held, not loadable", false, true, true, kProbeAnswer, 1},
        {"held, not loadable, function absent", false, false, true, ZT_NOT_SUPPORT_INTERFACE, -1},
    };
    for (const DisciplineCase& c : cases) {
        SCOPED_TRACE(c.label);
        const CaseEnd caseEnd{*this};
        Arrange(c);
        const int before = fake::References(kModule);
        EXPECT_EQ(frame::CallTransient(kModule, kFunction, ProbeCall()), c.status);
        EXPECT_EQ(fake::References(kModule), before);
        EXPECT_EQ(gProbeCalls, c.referencesDuringCall < 0 ? 0 : 1);
        EXPECT_EQ(referencesDuringCall, c.referencesDuringCall);
    }
}

TEST_F(ModuleAccessTest, TransientUseOfAMissingModuleLeavesNoReference) {
    EXPECT_EQ(frame::CallTransient(kModule, kFunction, ProbeCall()), ZT_OPEN_DRIVER_FAILED);
    EXPECT_EQ(fake::TotalReferences(), 0);
    EXPECT_EQ(frame::FindModule(kModule), nullptr);
}

TEST_F(ModuleAccessTest, UseIfLoadedNeverTakesOrDropsAReference) {
    const DisciplineCase cases[] = {
        {"missing module", false, false, false, ZT_OPEN_DRIVER_FAILED, -1},
        {"installed, not loaded", true, true, false, ZT_OPEN_DRIVER_FAILED, -1},
        {"held, function absent", true, false, true, ZT_NOT_SUPPORT_INTERFACE, -1},
        {"held, present", true, true, true, kProbeAnswer, 1},
        {"held, not loadable", false, true, true, kProbeAnswer, 1},
    };
    for (const DisciplineCase& c : cases) {
        SCOPED_TRACE(c.label);
        const CaseEnd caseEnd{*this};
        Arrange(c);
        const int before = fake::References(kModule);
        const int loadsBefore = fake::Module(kModule).loads;
        EXPECT_EQ(frame::CallIfLoaded(kModule, kFunction, ProbeCall()), c.status);
        EXPECT_EQ(fake::References(kModule), before);
        EXPECT_EQ(fake::Module(kModule).loads, loadsBefore) << "use if loaded never loads";
        EXPECT_EQ(referencesDuringCall, c.referencesDuringCall);
    }
}

}  // namespace
}  // namespace ztdev::test
