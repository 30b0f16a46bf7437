// A C++ application built against an installed ztdev through ztdev.hpp, in the same two
// settings as consumer_app.c (argument "none" or "kit").
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <ztdev.hpp>

namespace {

int failures = 0;

void Expect(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool withKit = argc > 1 && std::strcmp(argv[1], "kit") == 0;
    try {
        std::error_code ec = ztdev::Status::NoCardFound;
        Expect(ec.message() == "ZT_NO_CARD_FOUND", "status names through the error category");

        std::int64_t total = 0;
        for (ztdev::CardType type : ztdev::card_types) total += ztdev::card_count(type);
        const auto cards = ztdev::cards();
        Expect(static_cast<std::int64_t>(cards.size()) == total, "cards() lists every card");

        ztdev::Driver driver(ztdev::CardType::ZT1A, ec);
        if (withKit) {
            Expect(total > 0, "the kit's driver modules report cards");
            for (const ztdev::Card& card : cards) {
                if (card.position != 1) continue;
                ztdev::Driver opened(card.type);
                auto* count = opened.function<std::int32_t()>("GetCardNumber",
                                                              ztdev::Decoration::TypeNameFirst);
                Expect(count() == ztdev::card_count(card.type),
                       "the driver's count function answers the count");
            }
        } else {
            Expect(total == 0, "no driver modules, no cards");
            Expect(!driver.is_open() && ec == ztdev::Status::OpenDriverFailed,
                   "opening without driver modules fails");
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "FAILED: %s\n", e.what());
        ++failures;
    }
    if (failures == 0) std::printf("C++ consumer: all checks passed (%s)\n", withKit ? "kit" : "none");
    return failures == 0 ? 0 : 1;
}
