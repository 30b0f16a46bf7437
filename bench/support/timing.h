// Measuring loops for operations whose state must be rebuilt or undone between calls, pair
// registration, a status check that costs one comparison per call, and the resident set.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

namespace ztbench {

// Registers an operation of the library and its baseline as one pair: "<pair>:ztdev" and
// "<pair>:baseline". The report divides the first by the second.
#define ZTBENCH_PAIR(pair, ztdevFunction, baselineFunction)  \
    BENCHMARK(ztdevFunction)->Name(pair ":ztdev");          \
    BENCHMARK(baselineFunction)->Name(pair ":baseline")

// The same for pairs measured with TimeEach, whose untimed rebuilding of the state can cost
// far more than the call measured: a shorter measured time keeps the run short.
constexpr double kEachMinSeconds = 0.1;
#define ZTBENCH_EACH ->UseManualTime()->MinTime(::ztbench::kEachMinSeconds)
#define ZTBENCH_PAIR_EACH(pair, ztdevFunction, baselineFunction)  \
    BENCHMARK(ztdevFunction)->Name(pair ":ztdev") ZTBENCH_EACH;   \
    BENCHMARK(baselineFunction)->Name(pair ":baseline") ZTBENCH_EACH

// Times `op` alone in every iteration; `before` and `after` run outside the measured time.
// For a state that each call consumes and that must be rebuilt for the next one.
template <class Before, class Op, class After>
void TimeEach(benchmark::State& state, Before before, Op op, After after) {
    for (auto _ : state) {
        before();
        const auto start = std::chrono::steady_clock::now();
        op();
        const auto stop = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
        after();
    }
}

// Like TimeEach without an `after`, less the cost of the timing itself: an empty timed region
// is measured right before each call and subtracted from it (not below zero), so that a ratio
// of two short calls is not pulled towards 1 by the clock reads that both sides pay.
template <class Before, class Op>
void TimeEachLessEmpty(benchmark::State& state, Before before, Op op) {
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        before();
        const auto emptyStart = Clock::now();
        const auto emptyStop = Clock::now();
        benchmark::ClobberMemory();
        const auto start = Clock::now();
        op();
        const auto stop = Clock::now();
        const double seconds =
            std::chrono::duration<double>((stop - start) - (emptyStop - emptyStart)).count();
        state.SetIterationTime(seconds > 0 ? seconds : 0);
    }
}

// The untimed work of a baseline whose library side rebuilds state with `before`: the library
// side's whole iteration, replayed (its call, then `before`), so that the baseline's call meets
// the caches as the library's call did. Without it the rebuilding touches other modules on one
// side than on the other, and the difference shows as tens of nanoseconds.
template <class Before, class Call>
auto ReplayOf(Before before, Call call) {
    return [=] {
        call();
        before();
    };
}

// Untimed work is done this many calls at a time, so that pausing the timer costs the
// measured call next to nothing.
constexpr int kBatch = 1000;

// Times `op`, whose effect `undo` reverses outside the measured time.
template <class Op, class Undo>
void TimeWithUndo(benchmark::State& state, Op op, Undo undo) {
    int pending = 0;
    for (auto _ : state) {
        op();
        if (++pending == kBatch) {
            state.PauseTiming();
            for (; pending > 0; --pending) undo();
            state.ResumeTiming();
        }
    }
    for (; pending > 0; --pending) undo();
}

// Times `op`, each call of which needs one `prepare` before it, outside the measured time.
template <class Prepare, class Op>
void TimeAfterPrepare(benchmark::State& state, Prepare prepare, Op op) {
    int prepared = 0;
    for (auto _ : state) {
        if (prepared == 0) {
            state.PauseTiming();
            for (; prepared < kBatch; ++prepared) prepare();
            state.ResumeTiming();
        }
        op();
        --prepared;
    }
    for (; prepared > 0; --prepared) op();
}

// Counts the calls that did not answer `expected`; the benchmark is marked failed if any did,
// so that no row silently measures another path than the one it names.
class StatusCheck {
public:
    explicit StatusCheck(std::int32_t expected) : expected_(expected) {}
    void operator()(std::int32_t status) { mismatches_ += status != expected_ ? 1 : 0; }
    void Report(benchmark::State& state) const {
        if (mismatches_ != 0) state.SkipWithError("unexpected status");
    }

private:
    std::int32_t expected_;
    std::int64_t mismatches_ = 0;
};

// Marks the benchmark failed with `message` unless `condition` holds; returns `condition`.
bool Require(benchmark::State& state, bool condition, const char* message);

// The process's resident set in KiB (/proc/self/statm).
std::int64_t ResidentKiB();

}  // namespace ztbench
