/*
 * Predicts the simulated kit's answers for the stress run. ReadCards takes the card counts from
 * the environment, Locate maps an index over them, and SwitchFaults sets the kit's failure list
 * together with the flag that Faulted consults, so prediction and kit change together.
 */
#include "kit_expectations.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace ztdev::stress {

const char* const kTypeNames[kCardTypes] = {"ZT1A", "ZT2A", "ZT2B", "MQ505", "MQ5Box"};
const char* const kDriverFiles[kCardTypes] = {"ZT1Ad32.dll", "ZT2Ad32.dll", "ZT2Bd32.dll",
                                              "MQ505d32.dll", "MQ5Box.dll"};

const char kFaulted[] =
    "RvxDynamicMemAlloc,RvxDynamicMemFree,RvxSetStaticMem,RvxStaticMemLock,RvxStaticMemUnlock,"
    "RvxFillStaticMem,ZT1AGetDriverVersion,ZT2BGetDriverVersion,MQ5BoxGetDriverVersion";

bool KitExpectations::AnyDriverOpen() const {
    for (int count : opened) {
        if (count > 0) return true;
    }
    return false;
}

bool KitExpectations::Faulted(const std::string& function) const {
    if (!faults) return false;
    // Commas around both list and name let only whole names match; "RvxStaticMem" is not found
    // inside "RvxStaticMemLock".
    const std::string list = std::string(",") + kFaulted + ",";
    return list.find("," + function + ",") != std::string::npos;
}

bool KitExpectations::Locate(std::int32_t index, std::int32_t* type,
                             std::int32_t* position) const {
    // Wide enough that adding five 32-bit counts cannot overflow. With counts 2, 0, 1, index 3
    // passes totals 2 and 2, then meets 3: type 2, position 1.
    std::int64_t total = 0;
    for (std::int32_t t = 0; t < kCardTypes; ++t) {
        const std::int64_t before = total;
        total += cards[t];
        if (index <= total) {
            *type = t;
            *position = static_cast<std::int32_t>(index - before);
            return true;
        }
    }
    // The outputs stay untouched here.
    return false;
}

void SwitchFaults(KitExpectations& kit, bool on) {
#if defined(_WIN32)
    SetEnvironmentVariableA("ZTSIM_FAIL", on ? kFaulted : nullptr);
#else
    if (on) {
        setenv("ZTSIM_FAIL", kFaulted, 1);
    } else {
        unsetenv("ZTSIM_FAIL");
    }
#endif
    kit.faults = on;
}

bool ReadCards(std::int32_t (&cards)[kCardTypes]) {
    const char* text = std::getenv("ZTSIM_CARDS");
    if (text == nullptr || *text == '\0') return true;
    int read = 0;
    int values[kCardTypes];
    // %n stores the length read, so "1,1,1,1,1x" is refused for its tail. The counts are copied
    // only after a full match.
    if (std::sscanf(text, "%d,%d,%d,%d,%d%n", &values[0], &values[1], &values[2], &values[3],
                    &values[4], &read) != kCardTypes ||
        text[read] != '\0') {
        return false;
    }
    for (int t = 0; t < kCardTypes; ++t) cards[t] = values[t];
    return true;
}

}  // namespace ztdev::stress
