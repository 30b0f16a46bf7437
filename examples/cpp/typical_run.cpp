// A typical run with ztdev.hpp: list the cards, open the first card's driver, find two of its
// functions and call them, describe, lock, fill and unlock static memory; the driver closes
// and the lock unlocks themselves. The driver functions are those of the simulated card kit
// (sim/ztdev_sim_kit.h). A failure ends the run with the failed call and its status name.
#include <cstdint>
#include <cstdio>
#include <exception>

#include "ztdev.hpp"

int main() {
    try {
        const auto cards = ztdev::cards();
        for (ztdev::CardType type : ztdev::card_types) {
            std::printf("type %d: %d card(s)\n", static_cast<int>(type), ztdev::card_count(type));
        }
        if (cards.empty()) {
            std::printf("no cards\n");
            return 1;
        }
        const ztdev::Card& card = cards.front();
        std::printf("card 1: type %d, position %d\n", static_cast<int>(card.type), card.position);

        const ztdev::Driver driver(card.type);
        auto* getVersion = driver.function<std::int32_t(std::uint32_t*)>(
            "GetDriverVersion", ztdev::Decoration::TypeNameFirst);  // "ZT2AGetDriverVersion"
        std::uint32_t version = 0;
        ztdev::check(getVersion(&version), "GetDriverVersion");
        std::printf("driver version %u.%u\n", version >> 16, version & 0xFFFFu);

        auto* fillPattern = driver.function<std::int32_t(std::int32_t, std::uint8_t*, std::uint32_t,
                                                         std::uint32_t, std::uint32_t)>(
            "FillTestPattern", ztdev::Decoration::TypeNameLast);  // "FillTestPatternZT2A"
        static std::uint8_t frame[48][64];
        ztdev::check(fillPattern(card.position, &frame[0][0], 64, 48, 64), "FillTestPattern");
        unsigned long sum = 0;
        for (const auto& row : frame) {
            for (std::uint8_t pixel : row) sum += pixel;
        }
        std::printf("test frame 64x48: pixel sum %lu\n", sum);

        std::printf("static memory: %u bytes\n", ztdev::static_memory().word0);
        {
            // The open driver keeps the memory service loaded, so lock, fill and unlock reach it.
            const ztdev::StaticMemLock lock(4096);
            ztdev::fill_static_memory(0, 4096, 0xA5);
            std::printf("locked static memory, first byte after fill 0x%02X\n",
                        static_cast<const std::uint8_t*>(lock.address())[0]);
        }
        std::printf("done\n");
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
