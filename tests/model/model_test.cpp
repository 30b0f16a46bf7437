// The library against the reference model, through seeded random sequences of every exported
// call, process detach and attach, and changes of the world. A failure names the seed and the
// step; rerun with ZTDEV_MODEL_SEED=<seed> to replay just that sequence.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "fake_platform.h"
#include "lockstep.h"

namespace ztdev::model {
namespace {

std::uint32_t FromEnvironment(const char* name, std::uint32_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10))
                                            : fallback;
}

constexpr std::size_t kStepsPerSequence = 250;

TEST(ReferenceModel, LibraryAgreesWithTheModelOnSeededSequences) {
    // Fewer sequences where each step is expensive (under valgrind, say).
    const std::uint32_t sequences = FromEnvironment("ZTDEV_MODEL_SEQUENCES", 5000);
    const std::uint32_t onlySeed = FromEnvironment("ZTDEV_MODEL_SEED", 0);
    Lockstep lockstep;
    std::uint32_t run = 0;
    for (std::uint32_t seed = 1; seed <= sequences; ++seed) {
        if (onlySeed != 0 && seed != onlySeed) continue;
        RandomSource source(seed);
        const std::string report = RunSequence(lockstep, source, kStepsPerSequence);
        ASSERT_TRUE(report.empty()) << "seed " << seed << ", " << report;
        ++run;
    }
    std::cout << "model: " << run << " sequences, " << lockstep.StepsRun() << " steps, "
              << lockstep.CallsCompared() << " exported calls compared, "
              << fake::TraceLinesWritten() << " trace lines\n";
    // Run with the trace on (ZTDEV_DEBUG set in the environment, which the fake platform
    // reads): it must really have been on.
    if (FromEnvironment("ZTDEV_MODEL_EXPECT_TRACE", 0) != 0) {
        EXPECT_GT(fake::TraceLinesWritten(), lockstep.CallsCompared());
    }
}

// The model itself on the documented card-index examples, so that the model and the library
// cannot simply share a mistake there.
TEST(ReferenceModel, ModelMapsCardIndexesAsDocumented) {
    struct Case {
        std::int32_t counts[kTypes];
        std::int32_t index;
        std::int32_t status, type, position;
    };
    const Case cases[] = {
        {{2, 3, 0, 0, 0}, 1, ZT_OK, 0, 1},   {{2, 3, 0, 0, 0}, 2, ZT_OK, 0, 2},
        {{2, 3, 0, 0, 0}, 3, ZT_OK, 1, 1},   {{2, 3, 0, 0, 0}, 5, ZT_OK, 1, 3},
        {{2, 3, 0, 0, 0}, 6, ZT_NO_CARD_FOUND, -99, -99},
        {{2, 3, 0, 0, 0}, 0, ZT_OK, 0, 0},   {{2, 3, 0, 0, 0}, -4, ZT_OK, 0, -4},
        {{0, 2, 0, 0, 0}, 1, ZT_OK, 1, 1},   {{0, 0, 0, 0, 0}, 0, ZT_OK, 0, 0},
        {{0, 0, 0, 0, 0}, 1, ZT_NO_CARD_FOUND, -99, -99},
        {{INT32_MAX, INT32_MAX, 0, 0, 0}, INT32_MAX, ZT_OK, 0, INT32_MAX},
    };
    for (const Case& c : cases) {
        ReferenceModel model;
        for (int type = 0; type < kTypes; ++type) {
            model.InstallDriver(type, c.counts[type], reinterpret_cast<void*>(0x100));
        }
        std::int32_t type = -99, position = -99;
        EXPECT_EQ(model.GetTypeFromIndex(c.index, &type, &position), c.status) << c.index;
        EXPECT_EQ(type, c.type) << c.index;
        EXPECT_EQ(position, c.position) << c.index;
        // Every type was loaded once for its count and released again.
        for (const char* file : kDriverModules) EXPECT_EQ(model.ModuleOf(file).references, 0);
        EXPECT_EQ(model.world().liveCells, 5u);  // the five count cells, the table released
    }
}

}  // namespace
}  // namespace ztdev::model
