#include "lockstep.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <sstream>

#include "fake_modules.h"
#include "fake_platform.h"
#include "frame/library_state.h"

namespace ztdev::model {
namespace {

// Collects what differs between the two sides.
class Diff {
public:
    // `what` may come in two pieces (a module's name and the figure), joined only on a mismatch.
    template <class T>
    void Check(const char* what, const T& library, const T& model, const char* of = nullptr) {
        if (library == model) return;
        out_ << "  ";
        if (of != nullptr) out_ << of << ' ';
        out_ << what << ": library " << library << ", model " << model << '\n';
    }
    void Bytes(const std::string& what, const void* library, const void* model, std::size_t size) {
        const auto* lib = static_cast<const unsigned char*>(library);
        const auto* mod = static_cast<const unsigned char*>(model);
        for (std::size_t i = 0; i < size; ++i) {
            if (lib[i] != mod[i]) {
                out_ << "  " << what << " byte " << i << ": library 0x" << std::hex << int(lib[i])
                     << ", model 0x" << int(mod[i]) << std::dec << '\n';
            }
        }
    }
    void Fail(const std::string& what) { out_ << "  " << what << '\n'; }
    std::string str() const { return out_.str(); }

private:
    std::ostringstream out_;
};

std::string ModuleFile(std::int32_t index) {
    return index < kTypes ? kDriverModules[index] : kServiceModule;
}

void* AsPointer(std::uint32_t value) { return reinterpret_cast<void*>(std::uintptr_t{value}); }

// Canary-filled outputs for one call, one copy per side.
struct Outputs {
    explicit Outputs(std::uint32_t canary)
        : entry(AsPointer(canary | 0x10000u)),
          first(static_cast<std::int32_t>(canary)),
          second(static_cast<std::int32_t>(~canary)),
          word0(canary),
          word1(~canary) {}
    void* entry;
    std::int32_t first, second;
    std::uint32_t word0, word1;
};

}  // namespace

Lockstep::Lockstep() {
    for (int i = 0; i < kServiceFns; ++i) {
        // The fake's function table and the model's are spelled out independently: same order.
        if (std::strcmp(fake::kServiceFunctionNames[i], kServiceFnNames[i]) != 0) std::abort();
    }
    Reset();
}

void Lockstep::Reset() {
    fake::ResetAll();         // frees every cell the library still holds
    frame::ProcessAttach();   // ... so the record starts from zero, as in a new process
    model_ = ReferenceModel{};
    nextAddress_ = 0;
}

std::string Lockstep::Run(const Step& step) {
    ++stepsRun_;
    std::string report;
    if (IsExportedCall(step.op)) {
        ++callsCompared_;
        report = RunCall(step);
    } else if (step.op == Op::Reload) {
        frame::ProcessDetach();
        model_.ProcessDetach();
        if (fake::LiveCells() != 0) report = "  heap cells outlive the library's detach\n";
        frame::ProcessAttach();
        model_.ProcessAttach();
    } else {
        RunWorld(step);
    }
    return report + CompareWorld();
}

std::string Lockstep::RunCall(const Step& step) {
    Diff diff;
    Outputs lib(step.canary), mod(step.canary);
    std::int32_t libStatus = 0, modStatus = 0;
    const auto flag0 = static_cast<std::uint8_t>(step.flags[0]);  // what a caller's int becomes
    const auto flag1 = static_cast<std::uint8_t>(step.flags[1]);
    const bool n1 = step.nullFirst, n2 = step.nullSecond;
    switch (step.op) {
        case Op::GetErrorString: {
            const char* text = ZTDevGetErrorString(step.value);
            if (text == nullptr) {
                diff.Fail("null name");
            } else {
                diff.Check("name", std::string(text), std::string(model_.GetErrorString(step.value)));
                if (ZTDevGetErrorString(step.value) != text) diff.Fail("name moved between calls");
            }
            break;
        }
        case Op::OpenDriver:
            libStatus = ZTDevOpenDriver(step.cardType);
            modStatus = model_.OpenDriver(step.cardType);
            break;
        case Op::CloseDriver:
            libStatus = ZTDevCloseDriver(step.cardType);
            modStatus = model_.CloseDriver(step.cardType);
            break;
        case Op::GetFuncAddr: {
            const char* name = n1 ? nullptr : step.name.c_str();
            libStatus = ZTDevGetFuncAddr(step.cardType, name, n2 ? nullptr : &lib.entry, flag0, flag1);
            modStatus = model_.GetFuncAddr(step.cardType, name, n2 ? nullptr : &mod.entry, flag0, flag1);
            break;
        }
        case Op::GetCardNumber:
            libStatus = ZTDevGetCardNumber(step.cardType, n1 ? nullptr : &lib.first);
            modStatus = model_.GetCardNumber(step.cardType, n1 ? nullptr : &mod.first);
            break;
        case Op::GetTypeFromIndex:
            libStatus = ZTDevGetTypeFromIndex(step.value, n1 ? nullptr : &lib.first,
                                              n2 ? nullptr : &lib.second);
            modStatus = model_.GetTypeFromIndex(step.value, n1 ? nullptr : &mod.first,
                                                n2 ? nullptr : &mod.second);
            break;
        case Op::AllocDynamicMem:
        case Op::FreeDynamicMem: {
            std::memset(libraryDynamic_, static_cast<int>(step.canary & 0xFF), sizeof(libraryDynamic_));
            std::memset(modelDynamic_, static_cast<int>(step.canary & 0xFF), sizeof(modelDynamic_));
            void* libBlock = n1 ? nullptr : libraryDynamic_;
            void* modBlock = n1 ? nullptr : modelDynamic_;
            if (step.op == Op::AllocDynamicMem) {
                libStatus = ZTDevAllocDynamicMem(libBlock);
                modStatus = model_.AllocDynamicMem(modBlock);
            } else {
                libStatus = ZTDevFreeDynamicMem(libBlock);
                modStatus = model_.FreeDynamicMem(modBlock);
            }
            diff.Bytes("dynamic block", libraryDynamic_, modelDynamic_, sizeof(libraryDynamic_));
            break;
        }
        case Op::GetStaticMem:
            libStatus = ZTDevGetStaticMem(n1 ? nullptr : &lib.word0, n2 ? nullptr : &lib.word1);
            modStatus = model_.GetStaticMem(n1 ? nullptr : &mod.word0, n2 ? nullptr : &mod.word1);
            break;
        case Op::SetStaticMem:
            libStatus = ZTDevSetStaticMem(step.words[0]);
            modStatus = model_.SetStaticMem(step.words[0]);
            break;
        case Op::StaticMemLock:
        case Op::StaticMemUnlock:
            std::memcpy(&libraryBlock_, step.block.data(), sizeof(libraryBlock_));
            std::memcpy(&modelBlock_, step.block.data(), sizeof(modelBlock_));
            if (step.op == Op::StaticMemLock) {
                libStatus = ZTDevStaticMemLock(n1 ? nullptr : &libraryBlock_);
                modStatus = model_.StaticMemLock(n1 ? nullptr : &modelBlock_);
            } else {
                libStatus = ZTDevStaticMemUnlock(n1 ? nullptr : &libraryBlock_);
                modStatus = model_.StaticMemUnlock(n1 ? nullptr : &modelBlock_);
            }
            diff.Bytes("lock block", &libraryBlock_, &modelBlock_, sizeof(libraryBlock_));
            break;
        case Op::FillStaticMem: {
            const auto value = static_cast<std::uint8_t>(step.flags[0]);
            libStatus = ZTDevFillStaticMem(step.words[0], step.words[1], value);
            modStatus = model_.FillStaticMem(step.words[0], step.words[1], value);
            break;
        }
        default:
            break;
    }
    diff.Check("status", libStatus, modStatus);
    diff.Check("entry", lib.entry, mod.entry);
    diff.Check("first output", lib.first, mod.first);
    diff.Check("second output", lib.second, mod.second);
    diff.Check("word0", lib.word0, mod.word0);
    diff.Check("word1", lib.word1, mod.word1);
    return diff.str();
}

void Lockstep::RunWorld(const Step& step) {
    const std::int32_t type = step.cardType;
    fake::ServiceControl& service = fake::Service();
    Service& modelService = model_.ServiceControls();
    switch (step.op) {
        case Op::InstallDriver: {
            fake::InstallDriver(type, step.value, step.present);
            const auto& exports = fake::Module(kDriverModules[type]).exports;
            auto count = exports.find(std::string(kTypeNames[type]) + "GetCardNumber");
            model_.InstallDriver(type, step.value, count == exports.end() ? nullptr : count->second);
            break;
        }
        case Op::UninstallDriver:
            fake::Uninstall(kDriverModules[type]);
            model_.Uninstall(kDriverModules[type]);
            break;
        case Op::SetDriverCount:
            fake::Drivers().count[type] = step.value;
            model_.SetDriverCount(type, step.value);
            break;
        case Op::AddDriverExport: {
            std::string name = step.name;
            if (step.flags[0] == 1) name = kTypeNames[type] + name;
            if (step.flags[0] == 2) name += kTypeNames[type];
            // Extra exports are never called; the count function keeps its real address.
            if (name == std::string(kTypeNames[type]) + "GetCardNumber") break;
            void* address = reinterpret_cast<void*>(0x70000000u + 16 * ++nextAddress_);
            fake::SetExport(kDriverModules[type], name, address);
            model_.SetExport(kDriverModules[type], name, address);
            break;
        }
        case Op::InstallService:
            fake::InstallService();
            model_.InstallService();
            break;
        case Op::UninstallService:
            fake::Uninstall(kServiceModule);
            model_.Uninstall(kServiceModule);
            break;
        case Op::RemoveServiceFunction:
            fake::RemoveExport(kServiceModule, kServiceFnNames[type]);
            model_.RemoveExport(kServiceModule, kServiceFnNames[type]);
            break;
        case Op::SetServiceAnswer:
            service.answer[type] = step.value;
            modelService.answer[type] = step.value;
            break;
        case Op::SetStaticWords:
            service.word0 = modelService.word0 = step.words[0];
            service.word1 = modelService.word1 = step.words[1];
            break;
        case Op::SetLockBehaviour:
            service.lockAllocated = modelService.lockAllocated = step.words[0];
            service.lockAddress = modelService.lockAddress = AsPointer(step.words[1]);
            service.lockExtra = modelService.lockExtra = AsPointer(step.words[2]);
            service.lockWrites = modelService.lockWrites = step.present;
            break;
        case Op::FailAllocations:
            fake::FailNextAllocations(static_cast<std::size_t>(step.value));
            model_.FailNextAllocations(static_cast<std::size_t>(step.value));
            break;
        case Op::HoldModule:
            fake::HoldModule(ModuleFile(type));
            model_.Hold(ModuleFile(type));
            break;
        case Op::DropModule:
            fake::DropModule(ModuleFile(type));
            model_.Drop(ModuleFile(type));
            break;
        default:
            break;
    }
}

std::string Lockstep::CompareWorld() const {
    Diff diff;
    const World& world = model_.world();
    for (std::int32_t index = 0; index <= kTypes; ++index) {
        const std::string file = ModuleFile(index);
        const fake::ModuleRecord& lib = fake::Module(file);
        const Module& mod = model_.ModuleOf(file);
        diff.Check("references", lib.references, mod.references, file.c_str());
        diff.Check("loads", lib.loads, mod.loads, file.c_str());
        diff.Check("lookups", lib.lookups, mod.lookups, file.c_str());
    }
    for (int type = 0; type < kTypes; ++type) {
        diff.Check("count calls", fake::Drivers().countCalls[type], world.countCalls[type],
                   kTypeNames[type]);
    }
    const fake::ServiceControl& service = fake::Service();
    for (int fn = 0; fn < kServiceFns; ++fn) {
        diff.Check("calls", service.calls[fn], world.service.calls[fn], kServiceFnNames[fn]);
    }
    // The model saw its own copies of the caller's records: map them onto the library's.
    const void* expectedBlock = world.service.lastBlock;
    if (expectedBlock == &modelBlock_) expectedBlock = &libraryBlock_;
    if (expectedBlock == modelDynamic_) expectedBlock = libraryDynamic_;
    diff.Check<const void*>("block handed to the service", service.lastBlock, expectedBlock);
    diff.Check("setting", service.lastSetting, world.service.lastSetting);
    static const char* const kFillArguments[] = {"first", "second", "value"};
    for (int i = 0; i < 3; ++i) {
        diff.Check("fill argument", service.lastFill[i], world.service.lastFill[i], kFillArguments[i]);
    }
    diff.Check("allocations", fake::Allocations(), world.allocations);
    diff.Check("live cells", fake::LiveCells(), world.liveCells);
    diff.Check("messages shown", fake::Messages().size(), world.messages.size());
    if (fake::Messages() != world.messages && !world.messages.empty()) {
        diff.Check("last message", fake::Messages().back(), world.messages.back());
    }
    for (const std::string& violation : fake::Violations()) diff.Fail("platform misuse: " + violation);
    return diff.str();
}

std::string RunSequence(Lockstep& lockstep, Source& source, std::size_t maxSteps) {
    lockstep.Reset();
    constexpr std::size_t kShownSteps = 40;
    std::deque<Step> recent;  // the steps that led to a divergence, described only then
    std::size_t index = 0;
    auto run = [&](const Step& step) -> std::string {
        recent.push_back(step);
        if (recent.size() > kShownSteps) recent.pop_front();
        std::string report = lockstep.Run(step);
        ++index;
        if (report.empty()) return report;
        std::ostringstream out;
        out << "divergence at step " << index - 1 << ": " << Describe(step) << '\n'
            << report << "steps up to it:\n";
        std::size_t shown = index - recent.size();
        for (const Step& each : recent) out << "  #" << shown++ << ' ' << Describe(each) << '\n';
        return out.str();
    };
    for (const Step& step : InitialSteps(source)) {
        if (std::string report = run(step); !report.empty()) return report;
    }
    for (std::size_t i = 0; i < maxSteps; ++i) {
        const Step step = NextStep(source);
        if (source.Exhausted()) break;
        if (std::string report = run(step); !report.empty()) return report;
    }
    return {};
}

}  // namespace ztdev::model
