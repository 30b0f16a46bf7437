// libFuzzer target: the input's bytes are the choices of one sequence of steps (the same
// generator as the seeded model test), run on the library and the reference model side by
// side. A divergence prints the steps that led to it and aborts, so libFuzzer keeps the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "lockstep.h"

namespace {
constexpr std::size_t kMaxSteps = 400;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ztdev::model::Lockstep* lockstep = new ztdev::model::Lockstep;  // lives for the run
    ztdev::model::ByteSource source(data, size);
    const std::string report = ztdev::model::RunSequence(*lockstep, source, kMaxSteps);
    if (!report.empty()) {
        std::fprintf(stderr, "library and model differ: %s", report.c_str());
        std::abort();
    }
    return 0;
}
