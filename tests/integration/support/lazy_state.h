// Bringing the library's inventory into a known state between tests of one process.
#pragma once

#include <gtest/gtest.h>

#include "recorder.h"
#include "ztdev.h"

namespace ztdev::integration {

// Back to the lazy inventory with no count cell and no remembered description, whatever came
// before: a snapshot releases every cell, and a successful setting change discards it. Needs a
// memory service whose RvxSetStaticMem is present. Resets the recorder afterwards, so a test
// sees only its own calls.
inline void ReturnToLazyState() {
    ZtfixRecorderReset();
    ZTDevOpenDriver(0);
    ZTDevCloseDriver(0);
    ASSERT_EQ(ZTDevSetStaticMem(0), ZT_OK);
    ZtfixRecorderReset();
}

// The snapshot taken up front, so that opening a driver afterwards loads only that driver.
// Resets the recorder afterwards.
inline void TakeSnapshotFirst() {
    ZTDevOpenDriver(4);
    ZTDevCloseDriver(4);
    ZtfixRecorderReset();
}

}  // namespace ztdev::integration
