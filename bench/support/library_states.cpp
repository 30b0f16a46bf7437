#include "library_states.h"

#include <cstdint>

#include "bench_modules.h"
#include "ztdev.h"

namespace ztbench {

void EnterSnapshot() {
    ZTDevOpenDriver(0);
    ZTDevCloseDriver(0);
}

void EnterLazyWithoutCells() {
    EnterSnapshot();
    ZTDevSetStaticMem(1);
}

void EnterLazyWithAllCells() {
    EnterLazyWithoutCells();
    for (int type = 0; type < kTypes; ++type) {
        std::int32_t count = 0;
        ZTDevGetCardNumber(type, &count);
    }
    std::uint32_t word0 = 0;
    std::uint32_t word1 = 0;
    ZTDevGetStaticMem(&word0, &word1);
}

}  // namespace ztbench
