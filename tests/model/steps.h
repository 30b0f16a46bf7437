// Sequences of steps over the whole library: every exported call, process detach and attach,
// and changes of the world the library runs in. One generator turns a source of choices into
// steps; the source is either a seeded random generator (the model test) or the bytes of a
// fuzzer input, so both explore the same space through the same code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ztdev.h"

namespace ztdev::model {

// Where the generator's choices come from.
class Source {
public:
    virtual ~Source() = default;
    // A value of `bytes` (1, 2 or 4) bytes' worth of choice.
    virtual std::uint32_t Bits(int bytes) = 0;
    // True once a byte source has run dry; its further values are 0.
    virtual bool Exhausted() const { return false; }

    std::uint32_t Below(std::uint32_t n);  // 0 .. n-1
    bool OneIn(std::uint32_t n) { return Below(n) == 0; }
    std::uint32_t Word() { return Bits(4); }
};

class RandomSource : public Source {
public:
    explicit RandomSource(std::uint32_t seed) : engine_(seed) {}
    std::uint32_t Bits(int bytes) override;

private:
    std::mt19937 engine_;
};

class ByteSource : public Source {
public:
    ByteSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint32_t Bits(int bytes) override;
    bool Exhausted() const override { return exhausted_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
    bool exhausted_ = false;
};

enum class Op {
    // exported functions
    GetErrorString,
    OpenDriver,
    CloseDriver,
    GetFuncAddr,
    GetCardNumber,
    GetTypeFromIndex,
    AllocDynamicMem,
    FreeDynamicMem,
    GetStaticMem,
    SetStaticMem,
    StaticMemLock,
    StaticMemUnlock,
    FillStaticMem,
    // the library leaves the process and is loaded again
    Reload,
    // the world
    InstallDriver,
    UninstallDriver,
    SetDriverCount,
    AddDriverExport,
    InstallService,
    UninstallService,
    RemoveServiceFunction,
    SetServiceAnswer,
    SetStaticWords,
    SetLockBehaviour,
    FailAllocations,
    HoldModule,
    DropModule,
};

constexpr bool IsExportedCall(Op op) { return op < Op::Reload; }

// One step. Which fields count depends on the operation (see Describe).
struct Step {
    Op op = Op::GetErrorString;
    std::int32_t cardType = 0;  // also the module (0..4 drivers, 5 the service) and function
    std::int32_t value = 0;     // status, count, card index or service answer
    std::uint32_t words[3] = {};
    std::int32_t flags[2] = {};  // passed through the uint8_t parameters: only the low byte counts
    bool nullFirst = false;      // the first pointer argument is null
    bool nullSecond = false;
    bool present = true;          // with the count function; the lock writes the block
    std::string name;             // function name (GetFuncAddr, AddDriverExport)
    std::uint32_t canary = 0;     // what every output holds before the call
    std::array<std::uint8_t, sizeof(StaticMemLockBlock)> block{};  // the lock block before the call
};

// The next step of a sequence.
Step NextStep(Source& source);
// A starting world: drivers and the service, most of them installed.
std::vector<Step> InitialSteps(Source& source);
// One readable line, to reproduce a failure.
std::string Describe(const Step& step);

}  // namespace ztdev::model
