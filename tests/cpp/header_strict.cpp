// Every part of ztdev.hpp instantiated, so that the strictest warnings see all of it. Compiled
// only, never run.
#include "ztdev.hpp"

#include <cstdint>
#include <functional>
#include <system_error>
#include <utility>

namespace {

[[maybe_unused]] std::int64_t UseEverything() {
    std::error_code ec = ztdev::Status::NoCardFound;
    bool same = ec == ztdev::Status::NoCardFound && ec.category() == ztdev::status_category();
    ztdev::Driver driver(ztdev::CardType::MQ5Box);
    ztdev::Driver other(ztdev::CardType::ZT1A, ec);
    other = std::move(driver);
    auto* version = other.function<std::int32_t(std::uint32_t*)>(
        "GetDriverVersion", ztdev::Decoration::TypeNameFirst);
    auto* plain = other.function<void()>("Plain", ztdev::Decoration::None, ec);
    std::uint32_t value = 0;
    ztdev::check(version(&value), "GetDriverVersion");
    if (plain != nullptr) plain();
    std::int64_t total = ztdev::card_count(ztdev::CardType::ZT2A) +
                         ztdev::card_count(ztdev::CardType::ZT2B, ec);
    for (const ztdev::Card& card : ztdev::cards()) total += card.position;
    for (const ztdev::Card& card : ztdev::cards(ec)) total += card.index;
    total += ztdev::card_at(1).position + ztdev::card_at(2, ec).index;
    same = same && ztdev::Status::NoCardFound == ec && !(ec != ztdev::Status::NoCardFound) &&
           !(ztdev::Status::Ok != ec) && *ztdev::module_file(ztdev::CardType::ZT2B) != '\0';
    ztdev::alloc_dynamic_memory(&value);
    ztdev::free_dynamic_memory(&value, ec);
    const ztdev::StaticMemDescription words = ztdev::static_memory();
    total += ztdev::static_memory(ec).word1 + words.word0;
    ztdev::set_static_memory(words.word0);
    ztdev::set_static_memory(words.word0, ec);
    ztdev::StaticMemLock lock(4096);
    ztdev::StaticMemLock moved(std::move(lock));
    ztdev::fill_static_memory(0, 16, 0xA5);
    ztdev::fill_static_memory(0, 16, 0xA5, ec);
    total += moved.block().allocated + (moved.address() != nullptr ? 1 : 0);
    moved.unlock(ec);
    ztdev::StaticMemLock kept = other.lock_static_memory(16);
    ztdev::StaticMemLock kept_too(other, 16, ec);
    kept.unlock();
    same = same && ztdev::check(version(&value), ec) && ec == ztdev::Status::Ok &&
           kept_too.owns_lock() && ztdev::cards()[0] < ztdev::card_at(2) &&
           std::hash<ztdev::Card>{}(ztdev::card_at(1)) != 0;
    try {
        ztdev::check(-1, "Step");
    } catch (const ztdev::Error& error) {
        same = same && error.status() == ztdev::Status::AllocateDeviceMemoryError &&
               error.function() != nullptr;
    }
    return total + (same ? 1 : 0) + (*ztdev::type_name(other.type()) != '\0' ? 1 : 0);
}

}  // namespace
