#include "integration_test.h"

namespace ztdev::integration {

bool NoFixtureLoaded() {
    for (const char* file : kDriverFiles) {
        if (IsLoaded(file)) return false;
    }
    return !IsLoaded(kServiceFile);
}

void IntegrationTest::SetUp() {
    ASSERT_TRUE(FixtureSetReady()) << "module set not on the search path: " << FixtureDirectory();
    ASSERT_TRUE(NoFixtureLoaded()) << "a fixture module was left loaded";
    ZtfixRecorderReset();
}

void IntegrationTest::TearDown() {
    EXPECT_TRUE(NoFixtureLoaded()) << "the test left a fixture module loaded";
}

}  // namespace ztdev::integration
