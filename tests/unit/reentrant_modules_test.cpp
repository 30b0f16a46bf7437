// Modules that call back into the library while the library asks them: a driver's count
// function and the memory service's RvxGetStaticMem. Whatever the inner call does to the state
// (take the snapshot, release cells, create them), the outer call writes into no cell that is
// no longer the state's, leaves no cell behind, and answers what the same call made after the
// inner one answers. The re-entering module answers something new each time it is asked, so
// that which answer the state kept shows: the latest asked for, since that is the one a call
// made after the inner call would get.
#include <cstdint>
#include <string>

#include "library_fixture.h"
#include "ztdev.h"

namespace ztdev::test {
namespace {

// The library call that a module makes from inside, once per test case (not again from inside
// that inner call).
enum class Inner { OpenDriver, GetCardNumber, GetTypeFromIndex, GetStaticMem, SetStaticMem };
const char* const kInnerNames[] = {"OpenDriver", "GetCardNumber", "GetTypeFromIndex",
                                   "GetStaticMem", "SetStaticMem"};

// The call the application makes, which reaches the re-entering module.
enum class Outer { GetCardNumber, GetTypeFromIndex, OpenDriver, GetStaticMem };
const char* const kOuterNames[] = {"GetCardNumber", "GetTypeFromIndex", "OpenDriver",
                                   "GetStaticMem"};

// Which module re-enters.
enum class From { CountOfType0, Service };

constexpr std::int32_t kCounts[fake::kDriverTypes] = {2, 3, 0, 0, 0};
constexpr std::int32_t kIndexOfType1 = 3;  // the first card of type 1, after type 0's two

struct Reentry {
    Inner call = Inner::OpenDriver;
    bool armed = false;
    bool always = false;  // re-enters each time it is asked, not once
    int made = 0;
    int openedDrivers = 0;  // references the inner calls left on driver modules
};
Reentry gReentry;

void Reenter() {
    if (!gReentry.armed) return;
    // A module that always asks is stopped after many asks, so that a library that asks it
    // without end fails the test instead of overflowing the stack.
    gReentry.armed = gReentry.always && gReentry.made < 50;
    ++gReentry.made;
    std::int32_t count = 0;
    std::int32_t type = 0;
    std::int32_t index = 0;
    std::uint32_t words[2] = {};
    switch (gReentry.call) {
        case Inner::OpenDriver:
            if (ZTDevOpenDriver(0) == ZT_OK) ++gReentry.openedDrivers;
            break;
        case Inner::GetCardNumber: ZTDevGetCardNumber(0, &count); break;
        case Inner::GetTypeFromIndex: ZTDevGetTypeFromIndex(kIndexOfType1, &type, &index); break;
        case Inner::GetStaticMem: ZTDevGetStaticMem(&words[0], &words[1]); break;
        case Inner::SetStaticMem: ZTDevSetStaticMem(0x100); break;
    }
}

int& DescriptionQueries() {
    return fake::Service().calls[static_cast<int>(fake::ServiceFunction::GetStaticMem)];
}

// The answers of the re-entering modules: kCounts[0] - 1 or the service's word0 - 1, plus the
// number of the query in the order the queries began.
std::int32_t ReenteringCount() {
    const int query = ++fake::Drivers().countCalls[0];
    Reenter();
    return kCounts[0] - 1 + query;
}

std::int32_t ReenteringGetStaticMem(std::uint32_t* word0, std::uint32_t* word1) {
    const int query = ++DescriptionQueries();
    Reenter();
    *word0 = fake::Service().word0 - 1 + static_cast<std::uint32_t>(query);
    *word1 = fake::Service().word1;
    return 1;
}

// What the latest query of the re-entering module answered.
std::int64_t LatestAnswer(From from) {
    if (from == From::CountOfType0) return kCounts[0] - 1 + fake::Drivers().countCalls[0];
    return fake::Service().word0 - 1 + static_cast<std::uint32_t>(DescriptionQueries());
}

// What the state remembers of the re-entering module's answer; -1 for nothing.
std::int64_t Remembered(From from, const frame::LibraryState& state) {
    if (from == From::CountOfType0) {
        if (state.ready == 1) return state.cardCount[0];
        return state.countCell[0] != nullptr ? *state.countCell[0] : -1;
    }
    if (state.ready == 1) return state.staticInfo.word0;
    return state.staticInfoCell != nullptr ? state.staticInfoCell->word0 : -1;
}

template <class F>
void* Address(F* function) {
    return reinterpret_cast<void*>(function);
}

// What an outer call returned and wrote.
struct Answer {
    std::int32_t status = -100;
    std::int64_t first = -1;
    std::int64_t second = -1;
    bool operator==(const Answer& other) const {
        return status == other.status && first == other.first && second == other.second;
    }
};

std::string Show(const Answer& answer) {
    return std::to_string(answer.status) + " (" + std::to_string(answer.first) + ", " +
           std::to_string(answer.second) + ")";
}

Answer Call(Outer outer) {
    Answer answer;
    std::int32_t a = -1;
    std::int32_t b = -1;
    std::uint32_t words[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    switch (outer) {
        case Outer::GetCardNumber:
            answer.status = ZTDevGetCardNumber(0, &a);
            answer.first = a;
            break;
        case Outer::GetTypeFromIndex:
            answer.status = ZTDevGetTypeFromIndex(kIndexOfType1, &a, &b);
            answer.first = a;
            answer.second = b;
            break;
        case Outer::OpenDriver: answer.status = ZTDevOpenDriver(1); break;
        case Outer::GetStaticMem:
            answer.status = ZTDevGetStaticMem(&words[0], &words[1]);
            answer.first = words[0];
            answer.second = words[1];
            break;
    }
    return answer;
}

// What the outer call answers when the latest answer of the re-entering module stands and
// every other module answers kCounts and the service's words.
Answer Truth(From from, Outer outer) {
    const std::int64_t latest = LatestAnswer(from);
    const std::int64_t count0 = from == From::CountOfType0 ? latest : kCounts[0];
    switch (outer) {
        case Outer::GetCardNumber: return {ZT_OK, count0, -1};
        case Outer::GetTypeFromIndex:
            if (kIndexOfType1 <= count0) return {ZT_OK, 0, kIndexOfType1};
            return {ZT_OK, 1, kIndexOfType1 - count0};
        case Outer::OpenDriver: return {ZT_OK, -1, -1};
        case Outer::GetStaticMem: break;
    }
    const std::int64_t word0 = from == From::Service ? latest : fake::Service().word0;
    return {ZT_OK, word0, fake::Service().word1};
}

// The drivers and the service, with the re-entering module in place; the re-entry reset.
void InstallReenteringModules(From from) {
    for (int type = 0; type < fake::kDriverTypes; ++type) fake::InstallDriver(type, kCounts[type]);
    fake::InstallService();
    if (from == From::CountOfType0) {
        fake::SetExport(fake::kDriverModuleNames[0], "ZT1AGetCardNumber",
                        Address(ReenteringCount));
    } else {
        fake::SetExport(fake::kServiceModule, "RvxGetStaticMem", Address(ReenteringGetStaticMem));
    }
    gReentry = Reentry{};
}

using ReentrantModulesTest = LibraryTest;

TEST_F(ReentrantModulesTest, OuterCallAnswersWhatALaterCallAnswers) {
    struct Case {
        From from;
        Outer outer;  // a call that reaches the re-entering module
    };
    const Case cases[] = {
        {From::CountOfType0, Outer::GetCardNumber},
        {From::CountOfType0, Outer::GetTypeFromIndex},
        {From::CountOfType0, Outer::OpenDriver},
        {From::Service, Outer::GetStaticMem},
        {From::Service, Outer::OpenDriver},
    };
    const Inner inners[] = {Inner::OpenDriver, Inner::GetCardNumber, Inner::GetTypeFromIndex,
                            Inner::GetStaticMem, Inner::SetStaticMem};
    for (const Case& c : cases) {
        for (Inner inner : inners) {
            SCOPED_TRACE(std::string(c.from == From::Service ? "service" : "type-0 count") +
                         " calls " + kInnerNames[static_cast<int>(inner)] + " during " +
                         kOuterNames[static_cast<int>(c.outer)]);
            const CaseEnd caseEnd{*this};
            InstallReenteringModules(c.from);
            gReentry.call = inner;
            gReentry.armed = true;

            const Answer outer = Call(c.outer);
            ASSERT_EQ(gReentry.made, 1) << "the module was not asked";
            EXPECT_EQ(Show(outer), Show(Truth(c.from, c.outer)));
            EXPECT_EQ(fake::LiveCells(), static_cast<std::size_t>(HeldCells()))
                << "a cell that is not the state's";
            const std::int64_t remembered = Remembered(c.from, State());
            if (remembered != -1) {
                EXPECT_EQ(remembered, LatestAnswer(c.from));
            }
            if (State().ready == 1) {
                for (int type = 1; type < fake::kDriverTypes; ++type) {
                    EXPECT_EQ(State().cardCount[type], kCounts[type]) << "snapshot, type " << type;
                }
                EXPECT_EQ(State().staticInfo.valid, 1u);
            }

            const Answer later = Call(c.outer);
            EXPECT_EQ(Show(outer), Show(later)) << "the same call, made again";
            EXPECT_EQ(fake::Violations(), std::vector<std::string>{});

            const int opened = gReentry.openedDrivers +
                               (c.outer == Outer::OpenDriver ? 2 : 0);
            EXPECT_EQ(DriverRefs(0) + DriverRefs(1), opened);
            for (int type = 0; type < 2; ++type) {
                while (DriverRefs(type) > 0) ZTDevCloseDriver(type);
            }
            EXPECT_EQ(fake::TotalReferences(), 0);
        }
    }
}

// A module that asks for its own answer each time it is asked: asked once from inside the
// outer ask, and the ask from inside that is answered "nothing known yet" without asking it
// again. The outer call still answers what the same call made later answers.
TEST_F(ReentrantModulesTest, AModuleThatAlwaysAsksItsOwnAnswerIsAskedTwice) {
    struct Case {
        From from;
        Outer outer;
        Inner inner;  // the call it makes each time
    };
    const Case cases[] = {
        {From::CountOfType0, Outer::GetCardNumber, Inner::GetCardNumber},
        {From::CountOfType0, Outer::GetCardNumber, Inner::GetTypeFromIndex},
        {From::CountOfType0, Outer::GetCardNumber, Inner::OpenDriver},
        {From::CountOfType0, Outer::OpenDriver, Inner::GetCardNumber},
        {From::CountOfType0, Outer::OpenDriver, Inner::OpenDriver},
        {From::Service, Outer::GetStaticMem, Inner::GetStaticMem},
        {From::Service, Outer::GetStaticMem, Inner::OpenDriver},
        {From::Service, Outer::OpenDriver, Inner::GetStaticMem},
        {From::Service, Outer::OpenDriver, Inner::OpenDriver},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from == From::Service ? "service" : "type-0 count") +
                     " always calls " + kInnerNames[static_cast<int>(c.inner)] + " during " +
                     kOuterNames[static_cast<int>(c.outer)]);
        const CaseEnd caseEnd{*this};
        InstallReenteringModules(c.from);
        gReentry.call = c.inner;
        gReentry.armed = true;
        gReentry.always = true;

        const Answer outer = Call(c.outer);
        EXPECT_EQ(gReentry.made, 2) << "asked from inside once, not again from inside that";
        gReentry.armed = false;
        EXPECT_EQ(Show(outer), Show(Truth(c.from, c.outer)));
        EXPECT_EQ(Show(outer), Show(Call(c.outer))) << "the same call, made again";
        EXPECT_EQ(fake::LiveCells(), static_cast<std::size_t>(HeldCells()));
        EXPECT_EQ(fake::Violations(), std::vector<std::string>{});
        for (int type = 0; type < 2; ++type) {
            while (DriverRefs(type) > 0) ZTDevCloseDriver(type);
        }
        EXPECT_EQ(fake::TotalReferences(), 0);
    }
}

}  // namespace
}  // namespace ztdev::test
