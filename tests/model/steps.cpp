/*
 * Turns raw draws from a Source into test steps weighted towards edge cases, and turns steps back
 * into text. InitialSteps gives the opening world; after it, each NextStep call picks an operation
 * and then fills in the fields that operation uses. No state is kept here except inside the
 * Source, which every draw moves on. Adding, removing or reordering a draw therefore changes the
 * later steps that the same seed or input bytes lead to.
 */
#include "steps.h"

#include <climits>
#include <cstring>
#include <sstream>

namespace ztdev::model {

// For n of 0 or 1 nothing is drawn, which also keeps the modulo away from zero.
std::uint32_t Source::Below(std::uint32_t n) {
    if (n <= 1) return 0;
    // Takes the fewest bytes that cover n, so a byte input lasts longer: 0x100 still fits one
    // byte, as its results are 0..255. The modulo favours low results slightly: for n = 5, 52 of
    // the 256 byte values give 0 and 51 give each other result.
    const int bytes = n <= 0x100 ? 1 : n <= 0x10000 ? 2 : 4;
    return Bits(bytes) % n;
}

// Each call uses one engine output whatever the width and keeps its low bytes, unlike ByteSource,
// which advances by the bytes asked for.
std::uint32_t RandomSource::Bits(int bytes) {
    const auto value = static_cast<std::uint32_t>(engine_());
    // Four bytes are handled apart because shifting a 32-bit 1 by 32 is undefined. For one byte
    // the mask is (1 << 8) - 1 = 0xFF.
    return bytes >= 4 ? value : value & ((1u << (8 * bytes)) - 1);
}

// Assembles the value low byte first: the bytes 34 12 (hex) give 0x1234.
std::uint32_t ByteSource::Bits(int bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        // The flag rises on a read past the end, not on taking the last byte, so an input used up
        // exactly is not yet exhausted. A value cut short keeps the bytes it got, with zeros
        // above.
        if (position_ == size_) {
            exhausted_ = true;
            return value;
        }
        value |= static_cast<std::uint32_t>(data_[position_++]) << (8 * i);
    }
    return value;
}

namespace {

// N comes from the array itself, so the pick stays in range when a table grows. An entry listed
// twice is twice as likely.
template <class T, std::size_t N>
T OneOf(Source& source, const T (&choices)[N]) {
    return choices[source.Below(N)];
}

std::int32_t AnyInt(Source& source) { return static_cast<std::int32_t>(source.Word()); }

// Mostly a valid type; otherwise just outside the table, or far away.
std::int32_t CardType(Source& source) {
    if (!source.OneIn(8)) return static_cast<std::int32_t>(source.Below(5));
    // The closing 0 is a marker, replaced below by an arbitrary 32-bit value. Nothing is lost by
    // that, since the usual branch already yields type 0. Count, CardIndex and Status use the same
    // marker.
    static const std::int32_t odd[] = {-1, 5, 9, 10, INT32_MIN, INT32_MAX, 0};
    const std::int32_t value = OneOf(source, odd);
    return value == 0 ? AnyInt(source) : value;
}

// Small counts most of the time, then negative ones and the edges of the 32-bit range.
std::int32_t Count(Source& source) {
    // Two draws in three give 0..5.
    if (source.Below(3) != 0) return static_cast<std::int32_t>(source.Below(6));
    static const std::int32_t odd[] = {-1,        -7,       INT32_MAX, INT32_MAX - 1, INT32_MIN,
                                       INT32_MIN + 1, 0x40000000, 0};
    const std::int32_t value = OneOf(source, odd);
    return value == 0 ? AnyInt(source) : value;
}

std::int32_t CardIndex(Source& source) {
    // Three draws in four give -3..12, so small indexes on both sides of zero are common.
    if (source.Below(4) != 0) return static_cast<std::int32_t>(source.Below(16)) - 3;
    static const std::int32_t odd[] = {INT32_MIN, INT32_MIN + 1, INT32_MAX, INT32_MAX - 1,
                                       0x40000000, -0x40000000, 0};
    const std::int32_t value = OneOf(source, odd);
    return value == 0 ? AnyInt(source) : value;
}

std::int32_t Status(Source& source) {
    // Three draws in four give -35..35, which reaches a little beyond the 31 and -31 listed below.
    if (source.Below(4) != 0) return static_cast<std::int32_t>(source.Below(71)) - 35;
    static const std::int32_t odd[] = {INT32_MIN, INT32_MIN + 1, INT32_MAX, 31, -31, 0};
    const std::int32_t value = OneOf(source, odd);
    return value == 0 ? AnyInt(source) : value;
}

// Flag and byte arguments: every interesting low byte, and values above 0xFF.
std::int32_t Flag(Source& source) {
    static const std::int32_t choices[] = {0,     1,     2,     0x7F,     0x80,  0xFF, 0x100,
                                           0x101, 0x1FF, 0x200, 0xFFFF00, -1,    -256, 0};
    const std::int32_t value = OneOf(source, choices);
    // Here 0 is a real choice as well as the marker, so it stays 0 three times in four. The extra
    // OneIn draw happens only when the pick was 0.
    return value == 0 && source.OneIn(4) ? AnyInt(source) : value;
}

std::uint32_t Word(Source& source) {
    static const std::uint32_t choices[] = {0, 1, 0xFF, 0x100, 0xFFFFFFFF, 0x80000000};
    return source.OneIn(3) ? source.Word() : OneOf(source, choices);
}

// Function names: known and unknown ones, the empty one, and long ones whose composed form
// lands on either side of the 99-character limit.
std::string FunctionName(Source& source) {
    static const char* const names[] = {"GetCardNumber", "Grab", "", "Nope", "malloc"};
    const std::uint32_t pick = source.Below(8);
    if (pick < 5) return names[pick];
    // Picks 5, 6 and 7 give one letter repeated 88 to 101 times. With 14 lengths and 3 letters
    // there are just 42 long names, so a lookup can hit a name that an earlier AddDriverExport
    // step used.
    return std::string(88 + source.Below(14), static_cast<char>('a' + source.Below(3)));
}

std::int32_t ServiceAnswer(Source& source) {
    // 0x100 is non-zero with a zero low byte, so it tells a test of the whole word from a test of
    // one byte.
    static const std::int32_t choices[] = {0, 1, 1, -1, INT32_MIN, 0x100};
    return OneOf(source, choices);
}

// Random bytes seldom make a whole field zero, so three fields are zeroed on purpose after the
// fill. The block goes through a typed copy and back because the byte array itself need not be
// aligned for the struct.
void FillBlock(Source& source, Step& step) {
    for (auto& byte : step.block) byte = static_cast<std::uint8_t>(source.Bits(1));
    StaticMemLockBlock view;
    std::memcpy(&view, step.block.data(), sizeof(view));
    if (source.OneIn(3)) view.request = 0;
    if (source.OneIn(4)) view.allocated = 0;
    if (source.OneIn(4)) view.lockedAddress = nullptr;
    std::memcpy(step.block.data(), &view, sizeof(view));
}

Op PickOp(Source& source) {
    // Exported calls two times out of three, changes of the world the rest.
    static const Op calls[] = {
        Op::GetErrorString,  Op::OpenDriver,      Op::OpenDriver,     Op::CloseDriver,
        Op::CloseDriver,     Op::GetFuncAddr,     Op::GetFuncAddr,    Op::GetCardNumber,
        Op::GetCardNumber,   Op::GetTypeFromIndex, Op::GetTypeFromIndex, Op::AllocDynamicMem,
        Op::FreeDynamicMem,  Op::GetStaticMem,    Op::GetStaticMem,   Op::SetStaticMem,
        Op::SetStaticMem,    Op::StaticMemLock,   Op::StaticMemLock,  Op::StaticMemUnlock,
        Op::FillStaticMem,   Op::Reload,
    };
    // InstallDriver is listed twice and UninstallDriver once, which keeps drivers present more
    // often than not asked for. A dry source always lands on the first entry here, because Below
    // then returns 0.
    static const Op world[] = {
        Op::InstallDriver,    Op::InstallDriver,    Op::UninstallDriver,
        Op::SetDriverCount,   Op::AddDriverExport,  Op::AddDriverExport,
        Op::InstallService,   Op::UninstallService, Op::RemoveServiceFunction,
        Op::SetServiceAnswer, Op::SetServiceAnswer, Op::SetStaticWords,
        Op::SetLockBehaviour, Op::FailAllocations,  Op::HoldModule,
        Op::HoldModule,       Op::DropModule,
    };
    return source.Below(3) != 0 ? OneOf(source, calls) : OneOf(source, world);
}

}  // namespace

// Never looks at Exhausted: a dry source goes on yielding InstallDriver steps for type 0 with
// count -1, so a loop over byte input has to check for the end itself.
Step NextStep(Source& source) {
    Step step;
    step.op = PickOp(source);
    // These three are drawn for every operation, before the switch, whether or not the operation
    // uses them.
    step.canary = source.Word();
    step.nullFirst = source.OneIn(10);
    step.nullSecond = source.OneIn(10);
    // There is no default label, so an operation added to Op without a case here would keep the
    // field defaults.
    switch (step.op) {
        case Op::GetErrorString:
            step.value = Status(source);
            break;
        case Op::OpenDriver:
        case Op::CloseDriver:
        case Op::GetCardNumber:
            step.cardType = CardType(source);
            break;
        case Op::GetFuncAddr:
            step.cardType = CardType(source);
            step.name = FunctionName(source);
            step.flags[0] = Flag(source);
            step.flags[1] = Flag(source);
            break;
        case Op::GetTypeFromIndex:
            step.value = CardIndex(source);
            break;
        case Op::SetStaticMem:
            step.words[0] = Word(source);
            break;
        case Op::StaticMemLock:
        case Op::StaticMemUnlock:
            FillBlock(source, step);
            break;
        case Op::FillStaticMem:
            step.words[0] = Word(source);
            step.words[1] = Word(source);
            step.flags[0] = Flag(source);
            break;
        case Op::InstallDriver:
            // World steps draw the type straight from 0..4 rather than through CardType, so an
            // out-of-range type reaches only the exported calls.
            step.cardType = static_cast<std::int32_t>(source.Below(5));
            step.value = Count(source);
            step.present = !source.OneIn(6);
            break;
        case Op::UninstallDriver:
            step.cardType = static_cast<std::int32_t>(source.Below(5));
            break;
        case Op::SetDriverCount:
            step.cardType = static_cast<std::int32_t>(source.Below(5));
            step.value = Count(source);
            break;
        case Op::AddDriverExport:
            step.cardType = static_cast<std::int32_t>(source.Below(5));
            step.name = FunctionName(source);
            step.flags[0] = static_cast<std::int32_t>(source.Below(3));  // alone, before, after
            break;
        case Op::RemoveServiceFunction:
            step.cardType = static_cast<std::int32_t>(source.Below(7));
            break;
        case Op::SetServiceAnswer:
            step.cardType = static_cast<std::int32_t>(source.Below(7));
            step.value = ServiceAnswer(source);
            break;
        case Op::SetStaticWords:
            step.words[0] = Word(source);
            step.words[1] = Word(source);
            break;
        case Op::SetLockBehaviour:
            // The low bit is forced on so that zero comes only from the OneIn branch: a Word of 0
            // becomes 1, and 0x100 becomes 0x101.
            step.words[0] = source.OneIn(3) ? 0 : Word(source) | 1;  // allocated
            step.words[1] = source.OneIn(3) ? 0 : 0x5000;            // locked address
            step.words[2] = Word(source);                            // extra
            step.present = !source.OneIn(4);
            break;
        case Op::FailAllocations:
            step.value = static_cast<std::int32_t>(source.Below(4));
            break;
        case Op::HoldModule:
        case Op::DropModule:
            // 0..4 name the drivers and 5 the service.
            step.cardType = static_cast<std::int32_t>(source.Below(6));
            break;
        case Op::AllocDynamicMem:
        case Op::FreeDynamicMem:
        case Op::GetStaticMem:
        case Op::Reload:
        case Op::InstallService:
        case Op::UninstallService:
            break;
    }
    return step;
}

// Installs each type at most once, in ascending order, and the service last, so the result has 0
// to 6 steps. An empty byte input gives an empty vector, since every OneIn is then true.
std::vector<Step> InitialSteps(Source& source) {
    std::vector<Step> steps;
    for (std::int32_t type = 0; type < 5; ++type) {
        if (source.OneIn(5)) continue;
        Step step;
        step.op = Op::InstallDriver;
        step.cardType = type;
        step.value = Count(source);
        step.present = !source.OneIn(6);
        steps.push_back(step);
    }
    if (!source.OneIn(5)) {
        Step step;
        step.op = Op::InstallService;
        steps.push_back(step);
    }
    return steps;
}

namespace {

// The table is indexed by the enum value without a range check, so it must keep the order and
// length of Op: Reload is 13 and so is its entry.
const char* OpName(Op op) {
    static const char* const names[] = {
        "ZTDevGetErrorString", "ZTDevOpenDriver",      "ZTDevCloseDriver",
        "ZTDevGetFuncAddr",    "ZTDevGetCardNumber",   "ZTDevGetTypeFromIndex",
        "ZTDevAllocDynamicMem", "ZTDevFreeDynamicMem", "ZTDevGetStaticMem",
        "ZTDevSetStaticMem",   "ZTDevStaticMemLock",   "ZTDevStaticMemUnlock",
        "ZTDevFillStaticMem",  "Reload",               "InstallDriver",
        "UninstallDriver",     "SetDriverCount",       "AddDriverExport",
        "InstallService",      "UninstallService",     "RemoveServiceFunction",
        "SetServiceAnswer",    "SetStaticWords",       "SetLockBehaviour",
        "FailAllocations",     "HoldModule",           "DropModule",
    };
    return names[static_cast<int>(op)];
}

std::string Shown(const std::string& name) {
    if (name.size() <= 20) return '"' + name + '"';
    // The generator's long names are one repeated letter, so four characters and the length
    // identify them: 92 times 'a' shows as "aaaa..."(92 chars).
    return '"' + name.substr(0, 4) + "...\"(" + std::to_string(name.size()) + " chars)";
}

}  // namespace

std::string Describe(const Step& step) {
    std::ostringstream out;
    // Flags are printed in hex, where a negative one appears as its 32-bit pattern: -1 is
    // 0xffffffff. std::dec then restores decimal for the numbers that follow.
    out << OpName(step.op) << " type/module " << step.cardType << " value " << step.value
        << " words " << step.words[0] << ',' << step.words[1] << ',' << step.words[2]
        << " flags 0x" << std::hex << step.flags[0] << ",0x" << step.flags[1] << std::dec
        << " null " << step.nullFirst << step.nullSecond << " present " << step.present;
    if (step.op == Op::GetFuncAddr || step.op == Op::AddDriverExport) {
        out << " name " << Shown(step.name);
    }
    if (step.op == Op::StaticMemLock || step.op == Op::StaticMemUnlock) {
        // Copied into a typed view for the same alignment reason as in FillBlock.
        StaticMemLockBlock view;
        std::memcpy(&view, step.block.data(), sizeof(view));
        out << " request " << view.request << " allocated " << view.allocated << " address "
            << view.lockedAddress;
    }
    return out.str();
}

}  // namespace ztdev::model
