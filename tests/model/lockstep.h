// Runs steps on the library (over the fake platform) and on the reference model side by side
// and compares everything observable after each: statuses, every output byte (outputs start
// out filled with a canary), every module's references, loads and lookups, the calls that
// reached the driver count functions and the memory service with their arguments, heap
// allocations and live cells, the messages shown, and the fake platform's record of misuse.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "reference_model.h"
#include "steps.h"

namespace ztdev::model {

class Lockstep {
public:
    Lockstep();

    // A new process on both sides: an empty world, the library freshly attached.
    void Reset();

    // Runs the step on both sides; empty when they agree, else what differs.
    std::string Run(const Step& step);

    std::size_t CallsCompared() const { return callsCompared_; }
    std::size_t StepsRun() const { return stepsRun_; }

private:
    std::string RunCall(const Step& step);
    void RunWorld(const Step& step);
    std::string CompareWorld() const;

    ReferenceModel model_;
    // Caller-owned records, one per side, at fixed addresses so that the block a service
    // function last saw can be matched across the sides.
    StaticMemLockBlock libraryBlock_{};
    StaticMemLockBlock modelBlock_{};
    unsigned char libraryDynamic_[32] = {};
    unsigned char modelDynamic_[32] = {};
    std::size_t nextAddress_ = 0;
    std::size_t callsCompared_ = 0;
    std::size_t stepsRun_ = 0;
};

// Runs one whole sequence from a source: the initial world, then up to `maxSteps` steps (fewer
// when the source runs dry). On a divergence returns the report with the step that diverged
// and those before it; empty when the whole sequence agreed.
std::string RunSequence(Lockstep& lockstep, Source& source, std::size_t maxSteps);

}  // namespace ztdev::model
