// ztdev.hpp compiled without exceptions, against the simulated kit (ZTSIM_CARDS=0,2,1,0,0):
// the error_code forms alone. Prints "ok" and exits 0 when every step gave what it should.
#include <cstdint>
#include <cstdio>
#include <system_error>
#include <vector>

#include "ztdev.hpp"

#if ZTDEV_HPP_EXCEPTIONS
#error "built with exceptions: this program checks the header without them"
#endif

namespace {

int failures = 0;

void Expect(bool held, const char* what) {
    if (!held) {
        std::printf("FAILED: %s\n", what);
        ++failures;
    }
}

}  // namespace

int main() {
    std::error_code ec = ztdev::Status::InWork;
    const std::vector<ztdev::Card> listed = ztdev::cards(ec);
    Expect(!ec && listed.size() == 3, "cards(ec) lists the kit's three cards");
    const ztdev::Card third = ztdev::card_at(3, ec);
    Expect(!ec && third == ztdev::Card{3, ztdev::CardType::ZT2B, 1}, "card_at(3, ec)");
    (void)ztdev::card_at(4, ec);
    Expect(ec == ztdev::Status::NoCardFound, "card_at past the last card");
    Expect(ztdev::card_count(ztdev::CardType::ZT2A, ec) == 2 && !ec, "card_count(ec)");
    {
        const ztdev::Driver outside(static_cast<ztdev::CardType>(9), ec);
        Expect(!outside.is_open() && ec == ztdev::Status::ParameterOutOfBound, "open outside");
    }
    const ztdev::Driver driver(ztdev::CardType::ZT2A, ec);
    Expect(driver.is_open() && !ec, "Driver(type, ec) opens");
    auto* version = driver.function<std::int32_t(std::uint32_t*)>(
        "GetDriverVersion", ztdev::Decoration::TypeNameFirst, ec);
    std::uint32_t value = 0;
    Expect(version != nullptr && !ec && version(&value) == ZT_OK && value != 0,
           "function(name, decoration, ec)");
    (void)driver.function<void()>("NoSuchFunction", ztdev::Decoration::None, ec);
    Expect(ec == ztdev::Status::NotSupportInterface, "a function not exported");
    {
        ztdev::StaticMemLock lock(64, ec);
        Expect(lock.owns_lock() && lock.address() != nullptr && !ec, "StaticMemLock(request, ec)");
        ztdev::fill_static_memory(0, 64, 0x5A, ec);
        Expect(!ec && *static_cast<unsigned char*>(lock.address()) == 0x5A, "fill(ec)");
        lock.unlock(ec);
        Expect(!ec && !lock.owns_lock(), "unlock(ec)");
        Expect(ec == ztdev::Status::Ok, "a success is Status::Ok");
    }
    for (const std::int32_t status : {0, 3}) {
        ec = ztdev::Status::InWork;
        Expect(ztdev::check(status, ec) && !ec && ec == ztdev::Status::Ok, "check: success");
    }
    Expect(!ztdev::check(ZT_HW_INIT_ERROR, ec) && ec == ztdev::Status::HwInitError,
           "check: a driver's failure");
    {
        // A lock taken through a Driver outlives it.
        ztdev::StaticMemLock* outliving = nullptr;
        {
            const ztdev::Driver held(ztdev::CardType::ZT2B, ec);
            outliving = new ztdev::StaticMemLock(held.lock_static_memory(64, ec));
        }
        Expect(!ec && outliving->owns_lock(), "lock_static_memory(request, ec)");
        ztdev::fill_static_memory(0, 4, 0x11, ec);
        Expect(!ec, "fill after the Driver went");
        outliving->unlock(ec);
        Expect(!ec && !outliving->owns_lock(), "unlock after the Driver went");
        delete outliving;
    }
    std::printf(failures == 0 ? "no-exceptions run: ok\n" : "no-exceptions run: %d failed\n",
                failures);
    return failures == 0 ? 0 : 1;
}
