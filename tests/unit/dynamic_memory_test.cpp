// Dynamic memory: each request is one transient call of the memory service with the caller's
// block handed over untouched.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "library_fixture.h"
#include "service_cases.h"

namespace ztdev::test {
namespace {

using fake::ServiceFunction;

// The call count has its own column because the status does not settle it: when the service
// answers zero the result is ZT_INTERNAL_ERROR although the function was called once.
struct DynamicCase {
    ServiceSetup setup;
    std::int32_t status;
    bool called;
};

// Pairs an entry point with the service function it must reach, so both operations run through the
// same case table.
struct DynamicOperation {
    const char* name;
    ServiceFunction function;
    std::function<std::int32_t(void*)> call;
};

using DynamicMemoryTest = LibraryTest;

TEST_F(DynamicMemoryTest, AllocAndFreeMapTheServiceAndLeaveItsReferencesAsTheyWere) {
    const DynamicCase cases[] = {
        {ServiceSetup::Missing, ZT_OPEN_DRIVER_FAILED, false},
        {ServiceSetup::InstalledWithoutFunction, ZT_NOT_SUPPORT_INTERFACE, false},
        {ServiceSetup::HeldWithoutFunction, ZT_NOT_SUPPORT_INTERFACE, false},
        {ServiceSetup::InstalledAnswersZero, ZT_INTERNAL_ERROR, true},
        {ServiceSetup::HeldAnswersZero, ZT_INTERNAL_ERROR, true},
        {ServiceSetup::InstalledOnly, ZT_OK, true},
        {ServiceSetup::Held, ZT_OK, true},
        {ServiceSetup::HeldNotLoadable, ZT_OK, true},
    };
    const DynamicOperation operations[] = {
        {"ZTDevAllocDynamicMem", ServiceFunction::DynamicMemAlloc, ZTDevAllocDynamicMem},
        {"ZTDevFreeDynamicMem", ServiceFunction::DynamicMemFree, ZTDevFreeDynamicMem},
    };
    for (const DynamicOperation& operation : operations) {
        for (const DynamicCase& c : cases) {
            SCOPED_TRACE(std::string(operation.name) + ", service " + Describe(c.setup));
            const CaseEnd caseEnd{*this};
            ArrangeService(c.setup, operation.function);
            // Read after the arrangement, since the held setups start with references already
            // taken; the check compares against this value instead of zero.
            const int references = ServiceRefs();
            const StateBytes state;
            unsigned char block[64];
            // A recognisable fill makes a write to the block visible; the loop at the end checks
            // all 64 bytes.
            std::memset(block, 0xC3, sizeof(block));

            EXPECT_EQ(operation.call(block), c.status);
            EXPECT_EQ(ServiceCalls(operation.function), c.called ? 1 : 0);
            // Together with the check above, the total shows that the other operation's function
            // was not called by mistake.
            EXPECT_EQ(TotalServiceCalls(), c.called ? 1 : 0) << "no other service function";
            // Compares addresses, so handing the service a copy of the block would fail even with
            // equal contents.
            EXPECT_EQ(fake::Service().lastBlock, c.called ? static_cast<void*>(block) : nullptr);
            EXPECT_EQ(ServiceRefs(), references);
            EXPECT_TRUE(state == StateBytes()) << "dynamic memory keeps no state";
            EXPECT_EQ(fake::Allocations(), 0u);
            for (unsigned char byte : block) ASSERT_EQ(byte, 0xC3) << "block written";
        }
    }
}

}  // namespace
}  // namespace ztdev::test
