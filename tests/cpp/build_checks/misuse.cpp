// Uses of ztdev.hpp that must not compile (each ZTDEV_MISUSE case), and the same lines used
// correctly (case 0), which must compile: the check compiles every case and reads the reason.
#include <cstdint>
#include <system_error>

#include "ztdev.hpp"

[[maybe_unused]] static void Misuse(ztdev::Driver& driver, std::error_code& ec) {
#if ZTDEV_MISUSE == 0
    auto* function = driver.function<std::int32_t()>("GetDriverInfo");
    auto* coded = driver.function<std::int32_t()>("GetDriverInfo", ztdev::Decoration::None, ec);
    const ztdev::StaticMemLock lock(16);
    const std::int32_t count = ztdev::card_count(ztdev::CardType::ZT1A);
    (void)function, (void)coded, (void)lock, (void)count;
#elif ZTDEV_MISUSE == 1  // a lookup on a temporary Driver, closed at the end of the statement
    auto* function = ztdev::Driver(ztdev::CardType::ZT1A).function<std::int32_t()>("GetDriverInfo");
    (void)function;
#elif ZTDEV_MISUSE == 2  // the same in the error_code form
    auto* function = ztdev::Driver(ztdev::CardType::ZT1A, ec)
                         .function<std::int32_t()>("GetDriverInfo", ztdev::Decoration::None, ec);
    (void)function;
#elif ZTDEV_MISUSE == 3  // a lock that unlocks at the end of the statement
    ztdev::StaticMemLock(16);
#elif ZTDEV_MISUSE == 4  // a driver that closes at the end of the statement
    ztdev::Driver(ztdev::CardType::ZT1A, ec);
#elif ZTDEV_MISUSE == 5  // a looked-up function dropped
    driver.function<std::int32_t()>("GetDriverInfo");
#elif ZTDEV_MISUSE == 6  // a count dropped
    ztdev::card_count(ztdev::CardType::ZT1A, ec);
#endif
    (void)driver, (void)ec;
}
