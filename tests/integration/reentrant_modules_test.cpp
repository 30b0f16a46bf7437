// Real driver and service modules that call back into the library while the library asks them
// (a count function, RvxGetStaticMem): the outer call answers what the same call made after the
// inner one answers, the card index still maps to the right type, and every module leaves the
// process once the drivers opened are closed. Under AddressSanitizer the same run shows that no
// answer was written into a released cell.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "integration_test.h"
#include "lazy_state.h"
#include "ztdev.h"

namespace ztdev::integration {
namespace {

enum class Outer { GetCardNumber, GetTypeFromIndex, OpenDriver, GetStaticMem };
const char* const kOuterNames[] = {"GetCardNumber", "GetTypeFromIndex", "OpenDriver",
                                   "GetStaticMem"};
const char* const kInnerNames[] = {"", "OpenDriver", "GetCardNumber", "GetTypeFromIndex",
                                   "GetStaticMem", "SetStaticMem"};

constexpr std::int32_t kCounts[kCardTypes] = {2, 3, 0, 0, 0};

// A call's status and outputs, as text.
std::string Call(Outer outer) {
    std::int32_t a = -1;
    std::int32_t b = -1;
    std::uint32_t words[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    std::int32_t status = -100;
    switch (outer) {
        case Outer::GetCardNumber: status = ZTDevGetCardNumber(0, &a); break;
        case Outer::GetTypeFromIndex: status = ZTDevGetTypeFromIndex(1, &a, &b); break;
        case Outer::OpenDriver: status = ZTDevOpenDriver(1); break;
        case Outer::GetStaticMem:
            status = ZTDevGetStaticMem(&words[0], &words[1]);
            a = static_cast<std::int32_t>(words[0]);
            b = static_cast<std::int32_t>(words[1]);
            break;
    }
    return std::to_string(status) + " " + std::to_string(a) + " " + std::to_string(b);
}

std::string Truth(Outer outer) {
    switch (outer) {
        case Outer::GetCardNumber: return "0 2 -1";
        case Outer::GetTypeFromIndex: return "0 0 1";  // card 1 is type 0, position 1
        case Outer::OpenDriver: return "0 -1 -1";
        case Outer::GetStaticMem: break;
    }
    return "0 " + std::to_string(Recorder().staticWord0) + " " +
           std::to_string(Recorder().staticWord1);
}

// Where every card index from 0 to one past the last card maps, as text.
std::string Mapping() {
    std::string mapping;
    for (std::int32_t index = 0; index <= 6; ++index) {
        std::int32_t type = -1;
        std::int32_t position = -1;
        const std::int32_t status = ZTDevGetTypeFromIndex(index, &type, &position);
        mapping += std::to_string(status) + ":" + std::to_string(type) + "/" +
                   std::to_string(position) + " ";
    }
    return mapping;
}

using ReentrantModulesTest = IntegrationTest;

TEST_F(ReentrantModulesTest, OuterCallAnswersWhatALaterCallAnswers) {
    struct Case {
        std::int32_t from;  // a card type, or ZTFIX_REENTER_FROM_SERVICE
        Outer outer;        // a call that asks that module
    };
    const Case cases[] = {
        {0, Outer::GetCardNumber},
        {0, Outer::GetTypeFromIndex},
        {0, Outer::OpenDriver},
        {ZTFIX_REENTER_FROM_SERVICE, Outer::GetStaticMem},
        {ZTFIX_REENTER_FROM_SERVICE, Outer::OpenDriver},
    };
    // With counts 2, 3, 0, 0, 0: index 0 is type 0 position 0, 1 and 2 are type 0, 3 to 5 type
    // 1, 6 is no card.
    const std::string mapping = "0:0/0 0:0/1 0:0/2 0:1/1 0:1/2 0:1/3 -8:-1/-1 ";
    for (const Case& c : cases) {
        for (std::int32_t inner = ZTFIX_REENTER_OPEN_DRIVER; inner <= ZTFIX_REENTER_SET_STATIC_MEM;
             ++inner) {
            SCOPED_TRACE(std::string(c.from == ZTFIX_REENTER_FROM_SERVICE ? "service"
                                                                            : "type-0 count") +
                         " calls " + kInnerNames[inner] + " during " +
                         kOuterNames[static_cast<int>(c.outer)]);
            ReturnToLazyState();
            for (int type = 0; type < kCardTypes; ++type) Recorder().cardCount[type] = kCounts[type];
            Recorder().reenterFrom = c.from;
            Recorder().reenterCall = inner;

            const std::string outer = Call(c.outer);
            ASSERT_EQ(Recorder().reentries, 1) << "the module was not asked";
            EXPECT_EQ(Recorder().reenterStatus, ZT_OK);
            EXPECT_EQ(outer, Truth(c.outer));
            EXPECT_EQ(Call(c.outer), outer) << "the same call, made again";
            EXPECT_EQ(Mapping(), mapping);

            if (inner == ZTFIX_REENTER_OPEN_DRIVER) ZTDevCloseDriver(0);
            if (c.outer == Outer::OpenDriver) {
                ZTDevCloseDriver(1);
                ZTDevCloseDriver(1);
            }
            EXPECT_TRUE(NoFixtureLoaded()) << "a module left loaded";
        }
    }
}

// A module that asks for its own answer each time it is asked: asked once more from inside
// the outer ask; the ask from inside that is answered "nothing known yet" without asking it
// again, and the process goes on.
TEST_F(ReentrantModulesTest, AModuleThatAlwaysAsksItsOwnAnswerIsAskedTwice) {
    struct Case {
        std::int32_t from;
        Outer outer;
        std::int32_t inner;
    };
    const Case cases[] = {
        {0, Outer::GetCardNumber, ZTFIX_REENTER_GET_CARD_NUMBER},
        {0, Outer::GetCardNumber, ZTFIX_REENTER_OPEN_DRIVER},
        {0, Outer::OpenDriver, ZTFIX_REENTER_GET_CARD_NUMBER},
        {ZTFIX_REENTER_FROM_SERVICE, Outer::GetStaticMem, ZTFIX_REENTER_GET_STATIC_MEM},
        {ZTFIX_REENTER_FROM_SERVICE, Outer::GetStaticMem, ZTFIX_REENTER_OPEN_DRIVER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from == ZTFIX_REENTER_FROM_SERVICE ? "service"
                                                                        : "type-0 count") +
                     " always calls " + kInnerNames[c.inner] + " during " +
                     kOuterNames[static_cast<int>(c.outer)]);
        ReturnToLazyState();
        for (int type = 0; type < kCardTypes; ++type) Recorder().cardCount[type] = kCounts[type];
        Recorder().reenterFrom = c.from;
        Recorder().reenterCall = c.inner;
        Recorder().reenterAlways = 1;

        const std::string outer = Call(c.outer);
        const std::int32_t reentries = Recorder().reentries;
        Recorder().reenterCall = ZTFIX_REENTER_NONE;
        Recorder().reenterAlways = 0;
        EXPECT_EQ(reentries, 2) << "asked from inside once, not again from inside that";
        EXPECT_EQ(outer, Truth(c.outer));
        EXPECT_EQ(Call(c.outer), outer) << "the same call, made again";

        // The inner opens took a reference each; the outer open one more.
        while (IsLoaded(kDriverFiles[0])) ZTDevCloseDriver(0);
        if (c.outer == Outer::OpenDriver) ZTDevCloseDriver(1);
        if (c.outer == Outer::OpenDriver) ZTDevCloseDriver(1);
        EXPECT_TRUE(NoFixtureLoaded()) << "a module left loaded";
    }
}

}  // namespace
}  // namespace ztdev::integration
