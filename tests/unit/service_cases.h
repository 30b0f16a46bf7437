// The ways a memory service can meet a call, shared by the dynamic and static memory tests.
#pragma once

#include <cstdint>

#include "fake_modules.h"
#include "fake_platform.h"

namespace ztdev::test {

enum class ServiceSetup {
    Missing,           // no service module anywhere
    InstalledOnly,     // loadable, but nobody holds it
    Held,              // loadable and held by another module of the process
    HeldNotLoadable,   // held, but a new load would fail
    HeldWithoutFunction,
    HeldAnswersZero,
    InstalledAnswersZero,
    InstalledWithoutFunction,
};

inline const char* Describe(ServiceSetup setup) {
    switch (setup) {
        case ServiceSetup::Missing: return "missing";
        case ServiceSetup::InstalledOnly: return "installed only";
        case ServiceSetup::Held: return "held";
        case ServiceSetup::HeldNotLoadable: return "held, not loadable";
        case ServiceSetup::HeldWithoutFunction: return "held, function absent";
        case ServiceSetup::HeldAnswersZero: return "held, answers 0";
        case ServiceSetup::InstalledAnswersZero: return "installed, answers 0";
        case ServiceSetup::InstalledWithoutFunction: return "installed, function absent";
    }
    return "?";
}

// Arranges the service for calls of `function`.
inline void ArrangeService(ServiceSetup setup, fake::ServiceFunction function) {
    if (setup == ServiceSetup::Missing) return;
    fake::InstallService();
    const int index = static_cast<int>(function);
    switch (setup) {
        case ServiceSetup::HeldWithoutFunction:
        case ServiceSetup::InstalledWithoutFunction:
            fake::RemoveExport(fake::kServiceModule, fake::kServiceFunctionNames[index]);
            break;
        case ServiceSetup::HeldAnswersZero:
        case ServiceSetup::InstalledAnswersZero:
            fake::Service().answer[index] = 0;
            break;
        default:
            break;
    }
    switch (setup) {
        case ServiceSetup::Held:
        case ServiceSetup::HeldNotLoadable:
        case ServiceSetup::HeldWithoutFunction:
        case ServiceSetup::HeldAnswersZero:
            fake::HoldModule(fake::kServiceModule);
            break;
        default:
            break;
    }
    if (setup == ServiceSetup::HeldNotLoadable) fake::Uninstall(fake::kServiceModule);
}

}  // namespace ztdev::test
