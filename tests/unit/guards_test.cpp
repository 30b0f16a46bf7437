// Arguments that callers should not pass: a card type outside 0..4 gives -12 and a null name,
// output or block pointer gives -4, and in both cases nothing at all is touched.
#include <climits>
#include <cstdint>
#include <functional>
#include <string>

#include "library_fixture.h"

namespace ztdev::test {
namespace {

// The canaries are neither zero nor null, so an output cleared by a refused call shows up just
// like one given a result.
void* const kEntryCanary = reinterpret_cast<void*>(0xE17E);
constexpr std::int32_t kIntCanary = 0x5A5A5A5A;
constexpr std::uint32_t kWordCanary = 0xC0FFEE00u;

// The outputs an operation may write, preset to canaries.
struct Outputs {
    void* entry = kEntryCanary;
    std::int32_t count = kIntCanary;
    std::int32_t type = kIntCanary;
    std::int32_t index = kIntCanary;
    std::uint32_t word0 = kWordCanary;
    std::uint32_t word1 = kWordCanary;
    StaticMemLockBlock block{};

    // The block has no canary; it starts value-initialised and is compared with another block made
    // the same way.
    bool Untouched() const {
        StaticMemLockBlock fresh{};
        return entry == kEntryCanary && count == kIntCanary && type == kIntCanary &&
               index == kIntCanary && word0 == kWordCanary && word1 == kWordCanary &&
               std::memcmp(&block, &fresh, sizeof(block)) == 0;
    }
};

class GuardsTest : public LibraryTest {
protected:
    // Everything the library could reach is there and held once, so any reach would show:
    // a load, a release, a lookup, a call, an allocation or a message.
    void SetUp() override {
        // The base setup must come first, since it resets the fake world and would wipe out
        // modules installed before it. Restart reaches this override through the virtual call, so
        // each table case begins with everything installed and held again.
        LibraryTest::SetUp();
        InstallDrivers({2, 3, 4, 5, 6});
        fake::InstallService();
        // Leaves each module with one load and one reference, the baseline that
        // ExpectNothingTouched relies on.
        HoldEverything();
    }

    // The module checks use fixed numbers, so this fits only a test that starts from SetUp and has
    // opened nothing since. The state is compared with a second snapshot taken here.
    void ExpectNothingTouched(const StateBytes& stateBefore, const Outputs& out) {
        EXPECT_TRUE(out.Untouched());
        EXPECT_TRUE(stateBefore == StateBytes()) << "library state changed";
        EXPECT_EQ(fake::Allocations(), 0u);
        EXPECT_TRUE(fake::Messages().empty());
        EXPECT_EQ(TotalCountCalls(), 0);
        EXPECT_EQ(TotalServiceCalls(), 0);
        for (const char* module : fake::kDriverModuleNames) {
            EXPECT_EQ(fake::References(module), 1) << module;
            // The load count complements the references: a load and release in pairs would bring
            // the references back to 1 but leave the loads at 2.
            EXPECT_EQ(fake::Module(module).loads, 1) << module;
            EXPECT_EQ(fake::Module(module).lookups, 0) << module;
        }
        EXPECT_EQ(ServiceRefs(), 1);
        EXPECT_EQ(fake::Module(fake::kServiceModule).loads, 1);
        EXPECT_EQ(fake::Module(fake::kServiceModule).lookups, 0);
    }
};

// The call receives the outputs as a parameter, so one table row can be run against a fresh set of
// canaries.
struct GuardedCall {
    const char* label;
    std::function<std::int32_t(Outputs&)> call;
};

TEST_F(GuardsTest, ACardTypeOutsideTheTableIsRefusedBeforeAnythingHappens) {
    // -1 and 5 lie directly outside the valid range, and the two extremes would expose a check
    // that overflows or tests only one side.
    const std::int32_t badTypes[] = {-1, 5, 10, INT32_MIN, INT32_MAX};
    for (std::int32_t type : badTypes) {
        // Built anew for each type because the lambdas capture the loop variable by reference. The
        // rows with null pointers as well fix the order of the checks: the type is judged first,
        // so the result is -12 and not -4.
        const GuardedCall calls[] = {
            {"ZTDevOpenDriver", [&](Outputs&) { return ZTDevOpenDriver(type); }},
            {"ZTDevCloseDriver", [&](Outputs&) { return ZTDevCloseDriver(type); }},
            {"ZTDevGetFuncAddr",
             [&](Outputs& o) { return ZTDevGetFuncAddr(type, "GetCardNumber", &o.entry, 1, 1); }},
            {"ZTDevGetFuncAddr, null pointers too",
             [&](Outputs&) { return ZTDevGetFuncAddr(type, nullptr, nullptr, 0, 0); }},
            {"ZTDevGetCardNumber", [&](Outputs& o) { return ZTDevGetCardNumber(type, &o.count); }},
            {"ZTDevGetCardNumber, null output too",
             [&](Outputs&) { return ZTDevGetCardNumber(type, nullptr); }},
        };
        for (const GuardedCall& c : calls) {
            SCOPED_TRACE(std::string(c.label) + " with type " + std::to_string(type));
            const CaseEnd caseEnd{*this};
            const StateBytes before;
            Outputs out;
            EXPECT_EQ(c.call(out), ZT_PARAMETER_OUT_OF_BOUND);
            ExpectNothingTouched(before, out);
        }
    }
}

// After a snapshot, too, an open of a bad type neither opens anything nor changes the state.
TEST_F(GuardsTest, ABadCardTypeChangesNoSnapshotEither) {
    ASSERT_EQ(ZTDevOpenDriver(0), ZT_OK);
    // Taken after the successful open, so whatever that open changed belongs to the baseline. The
    // references are likewise compared with a recorded total, because the open has added to the
    // one hold per module.
    const StateBytes before;
    const int references = fake::TotalReferences();
    EXPECT_EQ(ZTDevOpenDriver(5), ZT_PARAMETER_OUT_OF_BOUND);
    EXPECT_EQ(ZTDevCloseDriver(-1), ZT_PARAMETER_OUT_OF_BOUND);
    EXPECT_TRUE(before == StateBytes());
    EXPECT_EQ(fake::TotalReferences(), references);
}

TEST_F(GuardsTest, ANullNameOrOutputIsRefusedBeforeAnythingHappens) {
    // The card type 0 is valid, so null is the only reason for these refusals. Where a row passes
    // one good output beside a null one, the canary shows that the good one is not filled before
    // the null is noticed.
    const GuardedCall calls[] = {
        {"ZTDevGetFuncAddr, null name",
         [](Outputs& o) { return ZTDevGetFuncAddr(0, nullptr, &o.entry, 1, 1); }},
        {"ZTDevGetFuncAddr, null entry",
         [](Outputs&) { return ZTDevGetFuncAddr(0, "GetCardNumber", nullptr, 1, 1); }},
        {"ZTDevGetCardNumber", [](Outputs&) { return ZTDevGetCardNumber(0, nullptr); }},
        {"ZTDevGetTypeFromIndex, null type",
         [](Outputs& o) { return ZTDevGetTypeFromIndex(1, nullptr, &o.index); }},
        {"ZTDevGetTypeFromIndex, null index",
         [](Outputs& o) { return ZTDevGetTypeFromIndex(1, &o.type, nullptr); }},
        {"ZTDevGetTypeFromIndex, both null",
         [](Outputs&) { return ZTDevGetTypeFromIndex(1, nullptr, nullptr); }},
        {"ZTDevGetStaticMem, null first word",
         [](Outputs& o) { return ZTDevGetStaticMem(nullptr, &o.word1); }},
        {"ZTDevGetStaticMem, null second word",
         [](Outputs& o) { return ZTDevGetStaticMem(&o.word0, nullptr); }},
        {"ZTDevAllocDynamicMem", [](Outputs&) { return ZTDevAllocDynamicMem(nullptr); }},
        {"ZTDevFreeDynamicMem", [](Outputs&) { return ZTDevFreeDynamicMem(nullptr); }},
        {"ZTDevStaticMemLock", [](Outputs&) { return ZTDevStaticMemLock(nullptr); }},
        {"ZTDevStaticMemUnlock", [](Outputs&) { return ZTDevStaticMemUnlock(nullptr); }},
    };
    for (const GuardedCall& c : calls) {
        SCOPED_TRACE(c.label);
        const CaseEnd caseEnd{*this};
        const StateBytes before;
        Outputs out;
        EXPECT_EQ(c.call(out), ZT_PARAMETER_INVALID);
        ExpectNothingTouched(before, out);
    }
}

}  // namespace
}  // namespace ztdev::test
