/*
 * ztdev.hpp: the C++17 interface to ztdev, header-only, over ztdev.h and the standard library.
 *
 *   ztdev::Driver driver(ztdev::CardType::ZT1A);           // closes itself
 *   auto* version = driver.function<int32_t(uint32_t*)>("GetDriverVersion",
 *                                                        ztdev::Decoration::TypeNameFirst);
 *   for (const ztdev::Card& card : ztdev::cards()) { ... }
 *   ztdev::StaticMemLock lock(4096);                        // unlocks itself
 *
 * Every operation comes in two forms, as in <filesystem>: one throws ztdev::Error (a
 * std::system_error whose code is in ztdev::status_category()), the other takes a
 * std::error_code& last, is noexcept and clears the code on success. Status codes compare with
 * ztdev::Status directly: `ec == ztdev::Status::OpenDriverFailed`.
 *
 * Every wrapper is inline and allocates nothing, except cards() (its vector) and the throwing
 * forms on failure (the exception). Like the library, nothing here is synchronised.
 */
#ifndef ZTDEV_HPP
#define ZTDEV_HPP

#if (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) < 201703L
#error "ztdev.hpp needs C++17 or later; C and older C++ use ztdev.h"
#endif

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "ztdev.h"

namespace ztdev {

// ---- Card types and status codes ----------------------------------------------------------

enum class CardType : std::int32_t { ZT1A = 0, ZT2A, ZT2B, MQ505, MQ5Box };

inline constexpr int card_type_count = ZT_CARD_TYPE_COUNT;
inline constexpr CardType card_types[card_type_count] = {
    CardType::ZT1A, CardType::ZT2A, CardType::ZT2B, CardType::MQ505, CardType::MQ5Box};

// The type's name as drivers use it in their function names ("ZT1A"); "" outside the five.
constexpr const char* type_name(CardType type) noexcept {
    switch (type) {
    case CardType::ZT1A: return "ZT1A";
    case CardType::ZT2A: return "ZT2A";
    case CardType::ZT2B: return "ZT2B";
    case CardType::MQ505: return "MQ505";
    case CardType::MQ5Box: return "MQ5Box";
    }
    return "";
}

// The status codes of ztdev.h, named after their macros without ZT_.
enum class Status : std::int32_t {
    Ok = ZT_OK,
    AllocateDeviceMemoryError = ZT_ALLOCATE_DEVICE_MEMORY_ERROR,
    LockDeviceMemoryError = ZT_LOCK_DEVICE_MEMORY_ERROR,
    AccessDeviceMemoryDenied = ZT_ACCESS_DEVICE_MEMORY_DENIED,
    ParameterInvalid = ZT_PARAMETER_INVALID,
    NotSupportInterface = ZT_NOT_SUPPORT_INTERFACE,
    OpenDriverFailed = ZT_OPEN_DRIVER_FAILED,
    CardHandleInvalid = ZT_CARD_HANDLE_INVALID,
    NoCardFound = ZT_NO_CARD_FOUND,
    HwMapMemoryError = ZT_HW_MAP_MEMORY_ERROR,
    NotEnoughSystemMemory = ZT_NOT_ENOUGH_SYSTEM_MEMORY,
    HwInitError = ZT_HW_INIT_ERROR,
    ParameterOutOfBound = ZT_PARAMETER_OUT_OF_BOUND,
    HwInitI2cError = ZT_HW_INIT_I2C_ERROR,
    HwInitAdError = ZT_HW_INIT_AD_ERROR,
    HwBoardTypeError = ZT_HW_BOARD_TYPE_ERROR,
    SnapShotTimeOut = ZT_SNAP_SHOT_TIME_OUT,
    InitDdrawError = ZT_INIT_DDRAW_ERROR,
    InWork = ZT_IN_WORK,
    NotStartCapture = ZT_NOT_START_CAPTURE,
    NotStartCaptureEx = ZT_NOT_START_CAPTURE_EX,
    NotStartSnap = ZT_NOT_START_SNAP,
    NotStartSnapEx = ZT_NOT_START_SNAP_EX,
    NotOpenSnapEx = ZT_NOT_OPEN_SNAP_EX,
    VideoFormatInvalid = ZT_VIDEO_FORMAT_INVALID,
    NotSupportCardType = ZT_NOT_SUPPORT_CARD_TYPE,
    FileCreateError = ZT_FILE_CREATE_ERROR,
    FileInvalid = ZT_FILE_INVALID,
    VgaBaseInvalid = ZT_VGA_BASE_INVALID,
    VideoWindowInvalid = ZT_VIDEO_WINDOW_INVALID,
    InternalError = ZT_INTERNAL_ERROR,
};

}  // namespace ztdev

// ztdev::Status converts to std::error_code and compares with one.
namespace std {
template <>
struct is_error_code_enum<ztdev::Status> : true_type {};
}  // namespace std

namespace ztdev {

// The status's name from ZTDevGetErrorString ("ZT_NO_CARD_FOUND"); static text, never null.
inline const char* to_string(Status status) noexcept {
    return ZTDevGetErrorString(static_cast<std::int32_t>(status));
}

namespace detail {

class StatusCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "ztdev"; }
    std::string message(int code) const override {
        return ZTDevGetErrorString(static_cast<std::int32_t>(code));
    }
    // A bad argument and an exhausted heap also match the portable conditions, so that
    // `ec == std::errc::invalid_argument` holds for them.
    std::error_condition default_error_condition(int code) const noexcept override {
        switch (code) {
        case ZT_PARAMETER_INVALID:
        case ZT_PARAMETER_OUT_OF_BOUND: return std::errc::invalid_argument;
        case ZT_NOT_ENOUGH_SYSTEM_MEMORY: return std::errc::not_enough_memory;
        default: return std::error_condition(code, *this);
        }
    }
};

}  // namespace detail

// The category of every ztdev status: name() "ztdev", message(c) the status's name.
inline const std::error_category& status_category() noexcept {
    static const detail::StatusCategory category;
    return category;
}

inline std::error_code make_error_code(Status status) noexcept {
    return {static_cast<int>(status), status_category()};
}

// ---- Errors -------------------------------------------------------------------------------

// What the throwing forms throw. code() is in status_category(); what() names the C function
// and the status, e.g. "ZTDevOpenDriver: ZT_OPEN_DRIVER_FAILED (-6)", followed by `detail`.
// `function` must be static text (a string literal).
class Error : public std::system_error {
public:
    Error(Status status, const char* function, const std::string& detail = std::string())
        : std::system_error(make_error_code(status)),
          function_(function),
          message_(std::string(function) + ": " + to_string(status) + " (" +
                   std::to_string(static_cast<std::int32_t>(status)) + ")" + detail) {}

    Status status() const noexcept { return static_cast<Status>(code().value()); }
    // The C function (or, through check(), the driver function) that answered the status.
    const char* function() const noexcept { return function_; }
    const char* what() const noexcept override { return message_.what(); }

private:
    const char* function_;
    std::runtime_error message_;  // its copies share the text and never throw
};

namespace detail {

[[noreturn]] inline void raise(std::int32_t status, const char* function) {
    throw Error(static_cast<Status>(status), function);
}

inline bool report(std::int32_t status, std::error_code& ec) noexcept {
    if (status >= 0) {
        ec.clear();
        return true;
    }
    ec = make_error_code(static_cast<Status>(status));
    return false;
}

constexpr std::int32_t raw(CardType type) noexcept { return static_cast<std::int32_t>(type); }

}  // namespace detail

// Throws Error for a negative status, the convention of ztdev and of its drivers' functions:
// ztdev::check(getVersion(&version), "GetDriverVersion"). `function` must be static text.
inline void check(std::int32_t status, const char* function) {
    if (status < 0) detail::raise(status, function);
}

// ---- Drivers ------------------------------------------------------------------------------

// How ZTDevGetFuncAddr spells a driver function's name: as given, or with the card type's
// name in front ("ZT1AGetDriverVersion") or behind ("FillTestPatternZT1A").
enum class Decoration { None, TypeNameFirst, TypeNameLast };

// An opened driver module of one card type (ZTDevOpenDriver), closed once by the destructor
// (ZTDevCloseDriver). Move-only; a moved-from or closed Driver holds nothing.
class Driver {
public:
    explicit Driver(CardType type) : type_(type) {
        check(ZTDevOpenDriver(detail::raw(type)), "ZTDevOpenDriver");
        open_ = true;
    }
    // Does not throw; is_open() tells whether the driver opened.
    Driver(CardType type, std::error_code& ec) noexcept
        : type_(type), open_(detail::report(ZTDevOpenDriver(detail::raw(type)), ec)) {}

    Driver(Driver&& other) noexcept
        : type_(other.type_), open_(std::exchange(other.open_, false)) {}
    Driver& operator=(Driver&& other) noexcept {
        if (this != &other) {
            close();
            type_ = other.type_;
            open_ = std::exchange(other.open_, false);
        }
        return *this;
    }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;
    ~Driver() { close(); }

    CardType type() const noexcept { return type_; }
    bool is_open() const noexcept { return open_; }
    explicit operator bool() const noexcept { return open_; }

    // Closes now; afterwards the Driver holds nothing. Does nothing when not open.
    void close() noexcept {
        if (open_) {
            open_ = false;
            ZTDevCloseDriver(detail::raw(type_));
        }
    }

    // A function of the driver module, as a pointer to `Signature` (a function type):
    //   auto* fill = driver.function<int32_t(int32_t, uint8_t*, uint32_t, uint32_t, uint32_t)>(
    //       "FillTestPattern", ztdev::Decoration::TypeNameLast);
    // Status::NotSupportInterface when the module does not export it (or the decorated name is
    // longer than 99 characters), ParameterInvalid for a null name, and OpenDriverFailed when
    // this Driver is not open: the address is only good while the module stays loaded.
    template <class Signature>
    Signature* function(const char* name, Decoration decoration = Decoration::None) const {
        void* entry = nullptr;
        check(lookup(name, decoration, entry), "ZTDevGetFuncAddr");
        return as_function<Signature>(entry);
    }
    // Null on failure.
    template <class Signature>
    Signature* function(const char* name, Decoration decoration,
                        std::error_code& ec) const noexcept {
        void* entry = nullptr;
        return detail::report(lookup(name, decoration, entry), ec) ? as_function<Signature>(entry)
                                                                   : nullptr;
    }

private:
    std::int32_t lookup(const char* name, Decoration decoration, void*& entry) const noexcept {
        if (!open_) return ZT_OPEN_DRIVER_FAILED;
        return ZTDevGetFuncAddr(detail::raw(type_), name, &entry,
                                decoration != Decoration::None ? 1 : 0,
                                decoration == Decoration::TypeNameFirst ? 1 : 0);
    }

    template <class Signature>
    static Signature* as_function(void* entry) noexcept {
        static_assert(std::is_function_v<Signature>,
                      "Signature is a function type, e.g. int32_t(uint32_t*)");
        static_assert(sizeof(Signature*) == sizeof(void*), "function and data pointers differ");
        Signature* found = nullptr;
        std::memcpy(&found, &entry, sizeof found);
        return found;
    }

    CardType type_;
    bool open_ = false;
};

// ---- Card inventory -----------------------------------------------------------------------

// The number of cards of a type, as its driver reports it (0 without the driver).
// ParameterOutOfBound for a type outside the five.
inline std::int32_t card_count(CardType type) {
    std::int32_t count;  // written by the library on success, the only case it is read
    check(ZTDevGetCardNumber(detail::raw(type), &count), "ZTDevGetCardNumber");
    return count;
}
// 0 on failure.
inline std::int32_t card_count(CardType type, std::error_code& ec) noexcept {
    std::int32_t count = 0;
    return detail::report(ZTDevGetCardNumber(detail::raw(type), &count), ec) ? count : 0;
}

// One card: its index across all types (from 1), its type and its position within the type.
struct Card {
    std::int32_t index;
    CardType type;
    std::int32_t position;
};

inline bool operator==(const Card& a, const Card& b) noexcept {
    return a.index == b.index && a.type == b.type && a.position == b.position;
}
inline bool operator!=(const Card& a, const Card& b) noexcept { return !(a == b); }

// The most cards that cards() lists; a larger total comes only from drivers that answer
// nonsense counts.
inline constexpr std::int64_t max_cards = std::int64_t{1} << 20;

// Every card from index 1 up, each with the type and position that ZTDevGetTypeFromIndex
// gives its index, up to the last index it answers. The counts are taken as the drivers report
// them, negative ones included, and summed in 64 bits as the library does: card k is in the
// first type whose running total reaches k, so the last card is at the largest running total
// (the total of all counts unless a count is negative). Indexes 0 and below are not cards
// (ZTDevGetTypeFromIndex answers them with type 0 and the index as position).
// More than max_cards cards throw std::length_error instead of building a vector that large.
inline std::vector<Card> cards() {
    std::int64_t totals[card_type_count];  // running totals through each type
    std::int64_t total = 0;
    std::int64_t last = 0;
    for (int type = 0; type < card_type_count; ++type) {
        total += card_count(static_cast<CardType>(type));
        totals[type] = total;
        if (total > last) last = total;
    }
    std::vector<Card> result;
    if (last > max_cards) throw std::length_error("ztdev::cards: more than max_cards cards");
    result.reserve(static_cast<std::size_t>(last));
    // For rising k the first type whose running total reaches k never goes back.
    int type = 0;
    for (std::int64_t k = 1; k <= last; ++k) {
        while (k > totals[type]) ++type;
        const std::int64_t before = type == 0 ? 0 : totals[type - 1];
        result.push_back(Card{static_cast<std::int32_t>(k), static_cast<CardType>(type),
                              static_cast<std::int32_t>(k - before)});
    }
    return result;
}

// ---- Dynamic memory -----------------------------------------------------------------------

// Hand the memory service's dynamic-memory block to its allocate or free function.
inline void alloc_dynamic_memory(void* block) {
    check(ZTDevAllocDynamicMem(block), "ZTDevAllocDynamicMem");
}
inline void alloc_dynamic_memory(void* block, std::error_code& ec) noexcept {
    detail::report(ZTDevAllocDynamicMem(block), ec);
}
inline void free_dynamic_memory(void* block) {
    check(ZTDevFreeDynamicMem(block), "ZTDevFreeDynamicMem");
}
inline void free_dynamic_memory(void* block, std::error_code& ec) noexcept {
    detail::report(ZTDevFreeDynamicMem(block), ec);
}

// ---- Static memory ------------------------------------------------------------------------

struct StaticMemDescription {
    std::uint32_t word0;
    std::uint32_t word1;
};

// The static-memory description. With AllocateDeviceMemoryError (the description is not
// valid) the words that the library still reports are in what(), e.g.
// "ZTDevGetStaticMem: ZT_ALLOCATE_DEVICE_MEMORY_ERROR (-1), word0 0x00000000, word1 0x00000000".
inline StaticMemDescription static_memory() {
    StaticMemDescription words{0, 0};
    const std::int32_t status = ZTDevGetStaticMem(&words.word0, &words.word1);
    if (status == ZT_ALLOCATE_DEVICE_MEMORY_ERROR) {
        char detail[48];
        std::snprintf(detail, sizeof detail, ", word0 0x%08lX, word1 0x%08lX",
                      static_cast<unsigned long>(words.word0),
                      static_cast<unsigned long>(words.word1));
        throw Error(Status::AllocateDeviceMemoryError, "ZTDevGetStaticMem", detail);
    }
    check(status, "ZTDevGetStaticMem");
    return words;
}
// The words as the library wrote them, also with AllocateDeviceMemoryError; {0, 0} when it
// wrote none.
inline StaticMemDescription static_memory(std::error_code& ec) noexcept {
    StaticMemDescription words{0, 0};
    detail::report(ZTDevGetStaticMem(&words.word0, &words.word1), ec);
    return words;
}

inline void set_static_memory(std::uint32_t setting) {
    check(ZTDevSetStaticMem(setting), "ZTDevSetStaticMem");
}
inline void set_static_memory(std::uint32_t setting, std::error_code& ec) noexcept {
    detail::report(ZTDevSetStaticMem(setting), ec);
}

inline void fill_static_memory(std::uint32_t first, std::uint32_t second, std::uint8_t value) {
    check(ZTDevFillStaticMem(first, second, value), "ZTDevFillStaticMem");
}
inline void fill_static_memory(std::uint32_t first, std::uint32_t second, std::uint8_t value,
                               std::error_code& ec) noexcept {
    detail::report(ZTDevFillStaticMem(first, second, value), ec);
}

// A static-memory lock (ZTDevStaticMemLock), unlocked by the destructor
// (ZTDevStaticMemUnlock) when the memory service locked something. A request of 0 locks
// nothing and owns nothing. Move-only: the block moves with the lock.
class StaticMemLock {
public:
    // (A failed lock throws before the object exists, so nothing is unlocked.)
    explicit StaticMemLock(std::uint32_t request)
        : block_(empty_block(request)), owned_(request != 0) {
        check(ZTDevStaticMemLock(&block_), "ZTDevStaticMemLock");
    }
    // Does not throw; owns_lock() tells whether something was locked.
    StaticMemLock(std::uint32_t request, std::error_code& ec) noexcept
        : block_(empty_block(request)) {
        owned_ = detail::report(ZTDevStaticMemLock(&block_), ec) && request != 0;
    }

    StaticMemLock(StaticMemLock&& other) noexcept
        : block_(other.block_), owned_(std::exchange(other.owned_, false)) {}
    StaticMemLock& operator=(StaticMemLock&& other) noexcept {
        if (this != &other) {
            reset();
            block_ = other.block_;
            owned_ = std::exchange(other.owned_, false);
        }
        return *this;
    }
    StaticMemLock(const StaticMemLock&) = delete;
    StaticMemLock& operator=(const StaticMemLock&) = delete;
    ~StaticMemLock() { reset(); }

    // The locked memory (null when nothing is locked).
    void* address() const noexcept { return block_.lockedAddress; }
    // The block as the memory service left it.
    const StaticMemLockBlock& block() const noexcept { return block_; }
    bool owns_lock() const noexcept { return owned_; }

    // Unlocks now. When the service refuses, the lock is still owned (and the destructor tries
    // again). Does nothing when nothing is owned.
    void unlock() {
        if (owned_) {
            check(ZTDevStaticMemUnlock(&block_), "ZTDevStaticMemUnlock");
            owned_ = false;
        }
    }
    void unlock(std::error_code& ec) noexcept {
        if (!owned_) {
            ec.clear();
            return;
        }
        owned_ = !detail::report(ZTDevStaticMemUnlock(&block_), ec);
    }

private:
    static StaticMemLockBlock empty_block(std::uint32_t request) noexcept {
        StaticMemLockBlock block;
        std::memset(&block, 0, sizeof block);
        block.request = request;
        return block;
    }
    void reset() noexcept {
        if (owned_) {
            owned_ = false;
            ZTDevStaticMemUnlock(&block_);
        }
    }

    StaticMemLockBlock block_;
    bool owned_ = false;
};

}  // namespace ztdev

#endif /* ZTDEV_HPP */
