/**
 * @file ztdev.hpp
 * @brief The C++17 interface to ztdev, header-only, over ztdev.h and the standard library.
 *
 * @code
 *   ztdev::Driver driver(ztdev::CardType::ZT1A);           // closes itself
 *   auto* version = driver.function<int32_t(uint32_t*)>("GetDriverVersion",
 *                                                        ztdev::Decoration::TypeNameFirst);
 *   for (const ztdev::Card& card : ztdev::cards()) { ... }
 *   ztdev::StaticMemLock lock(4096);                        // unlocks itself
 * @endcode
 *
 * Every operation comes in two forms, as in `<filesystem>`: one throws ztdev::Error (a
 * std::system_error whose code is a ztdev status), the other takes a `std::error_code&` last,
 * is `noexcept` and sets the code to Status::Ok on success, so that both `!ec` and
 * `ec == ztdev::Status::Ok` hold. Built without exceptions (`-fno-exceptions`), the header
 * offers the `error_code` forms only; check(status, ec) judges a driver function's status.
 *
 * Status codes compare with ztdev::Status directly: `ec == ztdev::Status::OpenDriverFailed`.
 * That comparison, and the portable matches (`ec == std::errc::invalid_argument`), hold for a
 * code made anywhere in the program: in another DLL, or in a shared object built with hidden
 * visibility, each of which has its own copy of status_category(). A ztdev code is recognised
 * by its category's name, "ztdev". Comparing two `std::error_code`s with each other still
 * compares their categories' addresses, as the standard library does.
 *
 * Lifetimes: a driver function's pointer is valid while the Driver that looked it up is open
 * (looking one up on a temporary Driver does not compile); a StaticMemLock's address while it
 * owns its lock. Error owns every text it reports.
 *
 * Every wrapper is inline and allocates nothing, except cards() (its vector) and the throwing
 * forms on failure (the exception and its text). Like the library, nothing here is
 * synchronised: a program that calls ztdev from several threads serialises its calls (with
 * the trace on, ZTDEV_DEBUG=error, the library names the first two calls it sees at once).
 * Everything is in a versioned inline namespace (ztdev::v1), so that two versions of this
 * header in one program cannot clash.
 */
#ifndef ZTDEV_HPP
#define ZTDEV_HPP

#if (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) < 201703L
#error "ztdev.hpp needs C++17 or later; C and older C++ use ztdev.h"
#endif

#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "ztdev.h"

/**
 * @def ZTDEV_HPP_EXCEPTIONS
 * @brief 1 when the throwing forms are offered, 0 when only the `std::error_code` forms are.
 *
 * Follows the compiler's setting (`-fno-exceptions` gives 0); define it before including the
 * header to choose otherwise.
 */
#ifndef ZTDEV_HPP_EXCEPTIONS
#if defined(__cpp_exceptions) || defined(__EXCEPTIONS) || defined(_CPPUNWIND)
#define ZTDEV_HPP_EXCEPTIONS 1
#else
#define ZTDEV_HPP_EXCEPTIONS 0
#endif
#endif

/// @brief The C++ interface to ztdev.
namespace ztdev {
/// @brief The first version of the C++ interface; its names are reached as `ztdev::NAME`.
inline namespace v1 {

// ---- Card types and status codes ----------------------------------------------------------

/// @brief The five card types, by their row in the library's card-type table.
enum class CardType : std::int32_t {
    ZT1A = 0,  ///< Driver module "ZT1Ad32.dll".
    ZT2A,      ///< Driver module "ZT2Ad32.dll".
    ZT2B,      ///< Driver module "ZT2Bd32.dll".
    MQ505,     ///< Driver module "MQ505d32.dll".
    MQ5Box     ///< Driver module "MQ5Box.dll".
};

/// @brief The number of card types.
inline constexpr int card_type_count = ZT_CARD_TYPE_COUNT;
/// @brief The card types in table order.
inline constexpr CardType card_types[card_type_count] = {
    CardType::ZT1A, CardType::ZT2A, CardType::ZT2B, CardType::MQ505, CardType::MQ5Box};

/// @cond ZTDEV_INTERNAL
namespace detail {

constexpr std::int32_t raw(CardType type) noexcept { return static_cast<std::int32_t>(type); }

constexpr bool known(CardType type) noexcept {
    return raw(type) >= 0 && raw(type) < card_type_count;
}

inline constexpr const char* type_names[card_type_count] = {"ZT1A", "ZT2A", "ZT2B", "MQ505",
                                                            "MQ5Box"};
inline constexpr const char* module_files[card_type_count] = {
    "ZT1Ad32.dll", "ZT2Ad32.dll", "ZT2Bd32.dll", "MQ505d32.dll", "MQ5Box.dll"};

}  // namespace detail
/// @endcond

/// @brief The type's name as drivers use it in their function names.
/// @param type A card type.
/// @return "ZT1A" and so on; "" outside the five.
[[nodiscard]] constexpr const char* type_name(CardType type) noexcept {
    return detail::known(type) ? detail::type_names[detail::raw(type)] : "";
}

/// @brief The file name of the type's driver module.
/// @param type A card type.
/// @return "ZT1Ad32.dll" and so on; "" outside the five.
[[nodiscard]] constexpr const char* module_file(CardType type) noexcept {
    return detail::known(type) ? detail::module_files[detail::raw(type)] : "";
}

/// @brief The status codes of ztdev.h, named after their macros without `ZT_`.
///
/// An error-code enum: `std::error_code ec = ztdev::Status::NoCardFound;` makes a code whose
/// category is named "ztdev".
enum class Status : std::int32_t {
    Ok = ZT_OK,                                                  ///< Success.
    AllocateDeviceMemoryError = ZT_ALLOCATE_DEVICE_MEMORY_ERROR, ///< No device memory allocated.
    LockDeviceMemoryError = ZT_LOCK_DEVICE_MEMORY_ERROR,         ///< Device memory not locked.
    AccessDeviceMemoryDenied = ZT_ACCESS_DEVICE_MEMORY_DENIED,   ///< Device memory access denied.
    ParameterInvalid = ZT_PARAMETER_INVALID,                     ///< A null pointer or bad argument.
    NotSupportInterface = ZT_NOT_SUPPORT_INTERFACE,              ///< A function not exported.
    OpenDriverFailed = ZT_OPEN_DRIVER_FAILED,                    ///< A module not loaded.
    CardHandleInvalid = ZT_CARD_HANDLE_INVALID,                  ///< A card handle not valid.
    NoCardFound = ZT_NO_CARD_FOUND,                              ///< No card at that index.
    HwMapMemoryError = ZT_HW_MAP_MEMORY_ERROR,                   ///< Device memory not mapped.
    NotEnoughSystemMemory = ZT_NOT_ENOUGH_SYSTEM_MEMORY,         ///< The heap is exhausted.
    HwInitError = ZT_HW_INIT_ERROR,                              ///< Hardware not initialised.
    ParameterOutOfBound = ZT_PARAMETER_OUT_OF_BOUND,             ///< An argument out of range.
    HwInitI2cError = ZT_HW_INIT_I2C_ERROR,                       ///< I2C bus not initialised.
    HwInitAdError = ZT_HW_INIT_AD_ERROR,                         ///< Converter not initialised.
    HwBoardTypeError = ZT_HW_BOARD_TYPE_ERROR,                   ///< Unexpected board type.
    SnapShotTimeOut = ZT_SNAP_SHOT_TIME_OUT,                     ///< A snapshot timed out.
    InitDdrawError = ZT_INIT_DDRAW_ERROR,                        ///< Display surface not set up.
    InWork = ZT_IN_WORK,                                         ///< The card is busy.
    NotStartCapture = ZT_NOT_START_CAPTURE,                      ///< Capture not started.
    NotStartCaptureEx = ZT_NOT_START_CAPTURE_EX,                 ///< Extended capture not started.
    NotStartSnap = ZT_NOT_START_SNAP,                            ///< Snapshot not started.
    NotStartSnapEx = ZT_NOT_START_SNAP_EX,                       ///< Extended snapshot not started.
    NotOpenSnapEx = ZT_NOT_OPEN_SNAP_EX,                         ///< Extended snapshot not open.
    VideoFormatInvalid = ZT_VIDEO_FORMAT_INVALID,                ///< A video format not valid.
    NotSupportCardType = ZT_NOT_SUPPORT_CARD_TYPE,               ///< A card type not supported.
    FileCreateError = ZT_FILE_CREATE_ERROR,                      ///< A file not created.
    FileInvalid = ZT_FILE_INVALID,                               ///< A file not valid.
    VgaBaseInvalid = ZT_VGA_BASE_INVALID,                        ///< A VGA base not valid.
    VideoWindowInvalid = ZT_VIDEO_WINDOW_INVALID,                ///< A video window not valid.
    InternalError = ZT_INTERNAL_ERROR,                           ///< The memory service refused.
};

}  // namespace v1
}  // namespace ztdev

/// @cond ZTDEV_INTERNAL
namespace std {
template <>
struct is_error_code_enum<ztdev::Status> : true_type {};
}  // namespace std
/// @endcond

namespace ztdev {
inline namespace v1 {

/// @brief The status's name from ZTDevGetErrorString.
/// @param status A status.
/// @return Its name ("ZT_NO_CARD_FOUND"): static text, never null.
[[nodiscard]] inline const char* to_string(Status status) noexcept {
    return ZTDevGetErrorString(static_cast<std::int32_t>(status));
}

/// @cond ZTDEV_INTERNAL
namespace detail {

inline constexpr char category_name[] = "ztdev";

// Categories compared by address, else by name: each DLL, and each shared object with hidden
// visibility, holds its own copy of a header-only category (and, with a static C++ runtime,
// of std::generic_category()).
inline bool same_category(const std::error_category& a, const std::error_category& b) noexcept {
    return &a == &b || std::strcmp(a.name(), b.name()) == 0;
}

class StatusCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return category_name; }
    std::string message(int code) const override {
        return ZTDevGetErrorString(code);  // int is int32_t wherever the library runs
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
    bool equivalent(int code, const std::error_condition& condition) const noexcept override {
        const std::error_condition own = default_error_condition(code);
        return own.value() == condition.value() &&
               same_category(own.category(), condition.category());
    }
};

}  // namespace detail
/// @endcond

/// @brief The category of every ztdev status.
///
/// One object per module (executable, DLL, shared object with hidden visibility); the
/// comparisons with Status hold across them.
/// @return The category: name() "ztdev", message(c) the status's name.
[[nodiscard]] inline const std::error_category& status_category() noexcept {
    static const detail::StatusCategory category;
    return category;
}

/// @brief The status as a `std::error_code`; what makes `std::error_code ec = status;` work.
/// @param status A status.
/// @return The code, in status_category().
[[nodiscard]] inline std::error_code make_error_code(Status status) noexcept {
    return {static_cast<int>(status), status_category()};
}

/// @brief Whether a code is a ztdev status, wherever in the program the code was made.
/// @param code A code of any category.
/// @param status A status.
/// @return True when `code` has the status's value and a category named "ztdev".
[[nodiscard]] inline bool operator==(const std::error_code& code, Status status) noexcept {
    return code.value() == static_cast<int>(status) &&
           detail::same_category(code.category(), status_category());
}
/// @brief Whether a code is a ztdev status, wherever in the program the code was made.
/// @param status A status.
/// @param code A code of any category.
/// @return `code == status`.
[[nodiscard]] inline bool operator==(Status status, const std::error_code& code) noexcept {
    return code == status;
}
/// @brief Whether a code is not that ztdev status.
/// @param code A code of any category.
/// @param status A status.
/// @return `!(code == status)`.
[[nodiscard]] inline bool operator!=(const std::error_code& code, Status status) noexcept {
    return !(code == status);
}
/// @brief Whether a code is not that ztdev status.
/// @param status A status.
/// @param code A code of any category.
/// @return `!(code == status)`.
[[nodiscard]] inline bool operator!=(Status status, const std::error_code& code) noexcept {
    return !(code == status);
}

// ---- Errors -------------------------------------------------------------------------------

/// @brief What the throwing forms throw.
///
/// code() is the status; what() names the C function and the status, e.g.
/// "ZTDevGetTypeFromIndex: ZT_NO_CARD_FOUND (-8)", followed by a detail that says what was
/// asked and, for a driver that does not open, how to learn why. The error owns all of its
/// text; its copies share it and never throw.
class Error : public std::system_error {
public:
    /// @brief An error for a status.
    /// @param status The status.
    /// @param function The function that answered it; copied (null counts as "").
    /// @param detail Appended to what().
    [[nodiscard]] Error(Status status, const char* function,
                        const std::string& detail = std::string())
        : std::system_error(make_error_code(status)),
          function_(function != nullptr ? function : ""),
          message_(std::string(function_.what()) + ": " + to_string(status) + " (" +
                   std::to_string(static_cast<std::int32_t>(status)) + ")" + detail) {}

    /// @brief The status.
    /// @return The status, as code() holds it.
    [[nodiscard]] Status status() const noexcept { return static_cast<Status>(code().value()); }
    /// @brief The function that answered the status.
    /// @return The C function, or through check() the driver function; owned by the error.
    [[nodiscard]] const char* function() const noexcept { return function_.what(); }
    /// @brief The whole message.
    /// @return The function, the status's name and number, and the detail.
    [[nodiscard]] const char* what() const noexcept override { return message_.what(); }

private:
    std::runtime_error function_;  // runtime_error: copies share the text and never throw
    std::runtime_error message_;
};

/// @cond ZTDEV_INTERNAL
namespace detail {

// Ok for every status that is not negative (drivers may answer positive successes).
inline bool report(std::int32_t status, std::error_code& ec) noexcept {
    ec = make_error_code(status >= 0 ? Status::Ok : static_cast<Status>(status));
    return status >= 0;
}

inline std::string driver_text(CardType type) {
    return std::string("the ") + type_name(type) + " driver (" + module_file(type) + ")";
}

inline std::string unknown_type_text(CardType type) {
    return ": card type " + std::to_string(raw(type)) + " is none of the five (0..4)";
}

// What a failed ZTDevOpenDriver leaves the application to do.
inline std::string open_detail(CardType type) {
    if (!known(type)) return unknown_type_text(type);
    return ": cannot open " + driver_text(type) +
           "; run with ZTDEV_DEBUG=error, or run ztdevinfo, to see why";
}

#if ZTDEV_HPP_EXCEPTIONS
[[noreturn]] inline void raise(std::int32_t status, const char* function,
                               const std::string& detail = std::string()) {
    throw Error(static_cast<Status>(status), function, detail);
}
#endif

}  // namespace detail
/// @endcond

#if ZTDEV_HPP_EXCEPTIONS
/// @brief Throws Error for a negative status, the convention of ztdev and of its drivers'
/// functions: `ztdev::check(getVersion(&version), "GetDriverVersion")`. Returns otherwise.
/// @param status A status.
/// @param function The function that answered it; copied into the Error, so it may be built
///   at run time.
inline void check(std::int32_t status, const char* function) {
    if (status < 0) detail::raise(status, function);
}
#endif
/// @brief As check(status, function), without throwing: for a driver function's status in any
/// build, e.g. the status of a driver function that reads a version.
/// @param status A status; not negative is success, whatever its value.
/// @param ec Status::Ok on success, else the status.
/// @return Whether the status is a success.
inline bool check(std::int32_t status, std::error_code& ec) noexcept {
    return detail::report(status, ec);
}

// ---- Drivers ------------------------------------------------------------------------------

/// @brief How ZTDevGetFuncAddr spells a driver function's name.
enum class Decoration {
    None,           ///< As given ("GetDriverInfo").
    TypeNameFirst,  ///< The card type's name in front ("ZT1AGetDriverVersion").
    TypeNameLast    ///< The card type's name behind ("FillTestPatternZT1A").
};

class StaticMemLock;

/// @brief An opened driver module of one card type (ZTDevOpenDriver), closed once by the
/// destructor (ZTDevCloseDriver).
///
/// Move-only; a moved-from or closed Driver holds nothing. A function looked up through a
/// Driver is valid while that Driver is open; lookups on a temporary Driver do not compile.
class Driver {
public:
#if ZTDEV_HPP_EXCEPTIONS
    /// @brief Opens the type's driver; throws Error when it does not open (its what() names
    /// the type and the module file, and how to learn why).
    /// @param type The card type.
    [[nodiscard]] explicit Driver(CardType type) : type_(type) {
        const std::int32_t status = ZTDevOpenDriver(detail::raw(type));
        if (status < 0) detail::raise(status, "ZTDevOpenDriver", detail::open_detail(type));
        open_ = true;
    }
#endif
    /// @brief Opens the type's driver without throwing; is_open() tells whether it opened.
    /// @param type The card type.
    /// @param ec Cleared on success, else the status.
    [[nodiscard]] Driver(CardType type, std::error_code& ec) noexcept
        : type_(type), open_(detail::report(ZTDevOpenDriver(detail::raw(type)), ec)) {}

    /// @brief Takes over the other's open; the other holds nothing afterwards.
    /// @param other The Driver moved from.
    Driver(Driver&& other) noexcept
        : type_(other.type_), open_(std::exchange(other.open_, false)) {}
    /// @brief Closes this one's open and takes over the other's.
    /// @param other The Driver moved from; it holds nothing afterwards.
    /// @return This Driver.
    Driver& operator=(Driver&& other) noexcept {
        if (this != &other) {
            close();
            type_ = other.type_;
            open_ = std::exchange(other.open_, false);
        }
        return *this;
    }
    Driver(const Driver&) = delete;             ///< Not copyable: one close per open.
    Driver& operator=(const Driver&) = delete;  ///< Not copyable: one close per open.
    /// @brief Closes the driver when it is open.
    ~Driver() { close(); }

    /// @brief The card type.
    /// @return The type given when opening.
    [[nodiscard]] CardType type() const noexcept { return type_; }
    /// @brief Whether this Driver holds an open.
    /// @return True until closed or moved from.
    [[nodiscard]] bool is_open() const noexcept { return open_; }
    /// @brief Whether this Driver holds an open, as is_open().
    [[nodiscard]] explicit operator bool() const noexcept { return open_; }

#if ZTDEV_HPP_EXCEPTIONS
    /// @brief A static-memory lock that keeps this driver open, and with it the memory
    /// service loaded, until it is unlocked, however long it outlives this Driver.
    /// @param request What to lock, as the service counts it; 0 locks nothing.
    /// @return The lock; throws Error when this Driver is not open or the service refuses.
    [[nodiscard]] StaticMemLock lock_static_memory(std::uint32_t request) const;
#endif
    /// @brief As lock_static_memory(request), without throwing.
    /// @param request What to lock, as the service counts it; 0 locks nothing.
    /// @param ec Status::Ok on success, else the status.
    /// @return The lock; owns_lock() tells whether something was locked.
    [[nodiscard]] StaticMemLock lock_static_memory(std::uint32_t request,
                                                   std::error_code& ec) const noexcept;

    /// @brief Closes now; afterwards the Driver holds nothing. Does nothing when not open.
    void close() noexcept {
        if (open_) {
            open_ = false;
            ZTDevCloseDriver(detail::raw(type_));
        }
    }

#if ZTDEV_HPP_EXCEPTIONS
    /// @brief A function of the driver module, as a pointer to `Signature` (a function type),
    /// valid while this Driver is open:
    /// @code
    ///   auto* fill = driver.function<int32_t(int32_t, uint8_t*, uint32_t, uint32_t, uint32_t)>(
    ///       "FillTestPattern", ztdev::Decoration::TypeNameLast);
    /// @endcode
    /// Throws Error: Status::NotSupportInterface when the module does not export it (or the
    /// decorated name is longer than 99 characters), ParameterInvalid for a null name, and
    /// OpenDriverFailed when this Driver is not open. what() names the function as given and
    /// as looked up.
    /// @tparam Signature The function's type, e.g. `int32_t(uint32_t*)`.
    /// @param name The name as the application knows it.
    /// @param decoration Where the card type's name goes.
    /// @return The function; never null.
    template <class Signature>
    [[nodiscard]] Signature* function(const char* name,
                                      Decoration decoration = Decoration::None) const& {
        void* entry = nullptr;
        const std::int32_t status = lookup(name, decoration, entry);
        if (status < 0) {
            detail::raise(status, "ZTDevGetFuncAddr", lookup_detail(name, decoration, status));
        }
        return as_function<Signature>(entry);
    }
    /// @brief Not on a temporary Driver: it closes at the end of the statement and the
    /// pointer would outlive the module.
    /// @tparam Signature The function's type.
    /// @param name The name.
    /// @param decoration Where the card type's name goes.
    /// @return Nothing: deleted.
    template <class Signature>
    Signature* function(const char* name, Decoration decoration = Decoration::None) const&& =
        delete;
#endif
    /// @brief As function(name, decoration), without throwing.
    /// @tparam Signature The function's type, e.g. `int32_t(uint32_t*)`.
    /// @param name The name as the application knows it.
    /// @param decoration Where the card type's name goes.
    /// @param ec Cleared on success, else the status.
    /// @return The function; null on failure.
    template <class Signature>
    [[nodiscard]] Signature* function(const char* name, Decoration decoration,
                                      std::error_code& ec) const& noexcept {
        void* entry = nullptr;
        return detail::report(lookup(name, decoration, entry), ec) ? as_function<Signature>(entry)
                                                                   : nullptr;
    }
    /// @brief Not on a temporary Driver (see function(name, decoration)).
    /// @tparam Signature The function's type.
    /// @param name The name.
    /// @param decoration Where the card type's name goes.
    /// @param ec The status.
    /// @return Nothing: deleted.
    template <class Signature>
    Signature* function(const char* name, Decoration decoration,
                        std::error_code& ec) const&& noexcept = delete;

private:
    std::int32_t lookup(const char* name, Decoration decoration, void*& entry) const noexcept {
        if (!open_) return ZT_OPEN_DRIVER_FAILED;
        return ZTDevGetFuncAddr(detail::raw(type_), name, &entry,
                                decoration != Decoration::None ? 1 : 0,
                                decoration == Decoration::TypeNameFirst ? 1 : 0);
    }

    // ": GetDriverVersion, looked up as ZT1AGetDriverVersion (type name first), is not
    // exported by the ZT1A driver (ZT1Ad32.dll)".
    std::string lookup_detail(const char* name, Decoration decoration,
                              std::int32_t status) const {
        if (name == nullptr) return ": no function name given";
        std::string text = std::string(": ") + name + ", looked up as ";
        switch (decoration) {
        case Decoration::None: text += std::string(name) + " (as given)"; break;
        case Decoration::TypeNameFirst:
            text += std::string(type_name(type_)) + name + " (type name first)";
            break;
        case Decoration::TypeNameLast:
        default:
            text += std::string(name) + type_name(type_) + " (type name last)";
            break;
        }
        if (!open_) return text + ", in a Driver that is not open";
        if (status == ZT_NOT_SUPPORT_INTERFACE) {
            return text + ", is not exported by " + detail::driver_text(type_);
        }
        return text + ", in " + detail::driver_text(type_);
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

#if ZTDEV_HPP_EXCEPTIONS
/// @brief The number of cards of a type, as its driver reports it.
/// Throws Error with ParameterOutOfBound for a type outside the five.
/// @param type The card type.
/// @return The count; 0 without the driver.
[[nodiscard]] inline std::int32_t card_count(CardType type) {
    std::int32_t count;  // written by the library on success, the only case it is read
    const std::int32_t status = ZTDevGetCardNumber(detail::raw(type), &count);
    if (status < 0) {
        detail::raise(status, "ZTDevGetCardNumber",
                      detail::known(type) ? std::string() : detail::unknown_type_text(type));
    }
    return count;
}
#endif
/// @brief As card_count(type), without throwing.
/// @param type The card type.
/// @param ec Cleared on success, else the status.
/// @return The count; 0 on failure.
[[nodiscard]] inline std::int32_t card_count(CardType type, std::error_code& ec) noexcept {
    std::int32_t count = 0;
    return detail::report(ZTDevGetCardNumber(detail::raw(type), &count), ec) ? count : 0;
}

/// @brief One card: its index across all types (from 1), its type and its position within
/// the type.
struct Card {
    std::int32_t index;     ///< Across all types, from 1.
    CardType type;          ///< The card's type.
    std::int32_t position;  ///< Within the type, from 1.
};

/// @brief Cards are equal when index, type and position are.
/// @param a A card.
/// @param b Another.
/// @return Whether all three fields are equal.
[[nodiscard]] inline bool operator==(const Card& a, const Card& b) noexcept {
    return a.index == b.index && a.type == b.type && a.position == b.position;
}
/// @brief Cards differ when index, type or position do.
/// @param a A card.
/// @param b Another.
/// @return `!(a == b)`.
[[nodiscard]] inline bool operator!=(const Card& a, const Card& b) noexcept { return !(a == b); }
/// @brief Cards in order of index, then type, then position (cards() lists them in this
/// order), for std::set, std::map and std::sort.
/// @param a A card.
/// @param b Another.
/// @return Whether `a` comes before `b`.
[[nodiscard]] inline bool operator<(const Card& a, const Card& b) noexcept {
    if (a.index != b.index) return a.index < b.index;
    if (a.type != b.type) return detail::raw(a.type) < detail::raw(b.type);
    return a.position < b.position;
}

/// @brief The most cards that cards() lists; a larger total comes only from drivers that
/// answer nonsense counts.
inline constexpr std::int64_t max_cards = std::int64_t{1} << 20;

#if ZTDEV_HPP_EXCEPTIONS
/// @brief The card at an index across all types (ZTDevGetTypeFromIndex).
///
/// Throws Error with NoCardFound past the last card. Indexes 0 and below are not refused by
/// the library: they give type ZT1A and the index as position.
/// @param index The index across all types, from 1.
/// @return The card.
[[nodiscard]] inline Card card_at(std::int32_t index) {
    std::int32_t type = 0, position = 0;
    const std::int32_t status = ZTDevGetTypeFromIndex(index, &type, &position);
    if (status < 0) {
        detail::raise(status, "ZTDevGetTypeFromIndex", ": card index " + std::to_string(index));
    }
    return Card{index, static_cast<CardType>(type), position};
}
#endif
/// @brief As card_at(index), without throwing.
/// @param index The index across all types, from 1.
/// @param ec Cleared on success, else the status.
/// @return The card; `Card{0, CardType::ZT1A, 0}` on failure.
[[nodiscard]] inline Card card_at(std::int32_t index, std::error_code& ec) noexcept {
    std::int32_t type = 0, position = 0;
    if (!detail::report(ZTDevGetTypeFromIndex(index, &type, &position), ec)) {
        return Card{0, CardType::ZT1A, 0};
    }
    return Card{index, static_cast<CardType>(type), position};
}

/// @cond ZTDEV_INTERNAL
namespace detail {

// The running totals of the five counts and the largest of them (the last card's index).
struct CardTotals {
    std::int64_t through[card_type_count];
    std::int64_t last;
};

inline bool count_cards(CardTotals& totals, std::error_code& ec) noexcept {
    std::int64_t total = 0;
    totals.last = 0;
    for (int type = 0; type < card_type_count; ++type) {
        total += card_count(static_cast<CardType>(type), ec);
        if (ec) return false;
        totals.through[type] = total;
        if (total > totals.last) totals.last = total;
    }
    return true;
}

// For rising k the first type whose running total reaches k never goes back.
inline void list_cards(const CardTotals& totals, std::vector<Card>& result) noexcept {
    int type = 0;
    for (std::int64_t k = 1; k <= totals.last; ++k) {
        while (k > totals.through[type]) ++type;
        const std::int64_t before = type == 0 ? 0 : totals.through[type - 1];
        result.push_back(Card{static_cast<std::int32_t>(k), static_cast<CardType>(type),
                              static_cast<std::int32_t>(k - before)});
    }
}

}  // namespace detail
/// @endcond

#if ZTDEV_HPP_EXCEPTIONS
/// @brief Every card from index 1 up, each with the type and position that card_at() gives
/// its index, up to the last index it answers.
///
/// The counts are taken as the drivers report them, negative ones included, and summed in
/// 64 bits as the library does: card k is in the first type whose running total reaches k, so
/// the last card is at the largest running total (the total of all counts unless a count is
/// negative). More than max_cards cards throw std::length_error instead of building a vector
/// that large.
/// @return The cards in index order.
[[nodiscard]] inline std::vector<Card> cards() {
    detail::CardTotals totals;
    std::error_code ec;
    if (!detail::count_cards(totals, ec)) {
        detail::raise(ec.value(), "ZTDevGetCardNumber");
    }
    if (totals.last > max_cards) throw std::length_error("ztdev::cards: more than max_cards cards");
    std::vector<Card> result;
    result.reserve(static_cast<std::size_t>(totals.last));
    detail::list_cards(totals, result);
    return result;
}
#endif
/// @brief As cards(), without throwing.
/// @param ec Cleared on success, else the status, `std::errc::value_too_large` for more than
///   max_cards cards or `std::errc::not_enough_memory` when the list cannot be allocated.
/// @return The cards in index order; empty on failure.
[[nodiscard]] inline std::vector<Card> cards(std::error_code& ec) noexcept {
    detail::CardTotals totals;
    std::vector<Card> result;
    if (!detail::count_cards(totals, ec)) return result;
    if (totals.last > max_cards) {
        ec = std::make_error_code(std::errc::value_too_large);
        return result;
    }
#if ZTDEV_HPP_EXCEPTIONS
    try {
        result.reserve(static_cast<std::size_t>(totals.last));
    } catch (const std::bad_alloc&) {
        ec = std::make_error_code(std::errc::not_enough_memory);
        return result;
    }
#else
    result.reserve(static_cast<std::size_t>(totals.last));
#endif
    detail::list_cards(totals, result);
    return result;
}

// ---- Dynamic memory -----------------------------------------------------------------------

#if ZTDEV_HPP_EXCEPTIONS
/// @cond ZTDEV_INTERNAL
namespace detail {

inline constexpr char service_file[] = "Rvxmemsv.dll";

inline std::string lock_text(std::uint32_t request) {
    return "the lock of " + std::to_string(request);
}

// "0x..." on every platform (%p differs between C libraries).
inline std::string address_text(const void* address) {
    char text[2 + 2 * sizeof(void*) + 1];
    std::snprintf(text, sizeof text, "0x%" PRIXPTR, reinterpret_cast<std::uintptr_t>(address));
    return text;
}

inline std::string block_text(const void* block) {
    if (block == nullptr) return "no block";
    return "the block at " + address_text(block);
}

inline std::string unlock_text(const StaticMemLockBlock& block) {
    return "the unlock of the lock of " + std::to_string(block.request) + " at " +
           address_text(block.lockedAddress);
}

// What a refused memory request says: which request, and when the service was not there to
// ask, what to do. `loads`: the library loads the service for the call (set, dynamic memory)
// rather than use it only if it is already loaded (lock, unlock, fill).
inline std::string service_refusal(std::int32_t status, const std::string& request,
                                   bool loads = false) {
    const std::string service = std::string("the memory service ") + service_file;
    switch (status) {
    case ZT_OPEN_DRIVER_FAILED:
        if (loads) {
            return ": " + request + " not made: " + service +
                   " cannot be loaded; run with ZTDEV_DEBUG=error, or run ztdevinfo, to see why";
        }
        return ": " + request + " not made: " + service +
               " is not loaded in this process; keep a Driver open while you use static memory";
    case ZT_NOT_SUPPORT_INTERFACE:
        return ": " + request + " not made: " + service + " does not export the function for it";
    case ZT_INTERNAL_ERROR:
    case ZT_ALLOCATE_DEVICE_MEMORY_ERROR:
    case ZT_LOCK_DEVICE_MEMORY_ERROR: return ": " + service + " refused " + request;
    default: return "";
    }
}

inline std::string lock_refusal(std::int32_t status, std::uint32_t request, bool driver_open) {
    if (!driver_open) {
        return ": " + lock_text(request) + " not made: the Driver it was taken through is not open";
    }
    return service_refusal(status, lock_text(request));
}

#if ZTDEV_HPP_EXCEPTIONS
inline void check_service(std::int32_t status, const char* function, const std::string& request,
                          bool loads = false) {
    if (status < 0) raise(status, function, service_refusal(status, request, loads));
}
#endif

}  // namespace detail
/// @endcond

/// @brief Hands the memory service's dynamic-memory block to its allocate function.
/// @param block The block, whose layout is the service's.
inline void alloc_dynamic_memory(void* block) {
    detail::check_service(ZTDevAllocDynamicMem(block), "ZTDevAllocDynamicMem",
                          "the allocation of " + detail::block_text(block), true);
}
#endif
/// @brief As alloc_dynamic_memory(block), without throwing.
/// @param block The block, whose layout is the service's.
/// @param ec Cleared on success, else the status.
inline void alloc_dynamic_memory(void* block, std::error_code& ec) noexcept {
    detail::report(ZTDevAllocDynamicMem(block), ec);
}
#if ZTDEV_HPP_EXCEPTIONS
/// @brief Hands the memory service's dynamic-memory block to its free function.
/// @param block The block, whose layout is the service's.
inline void free_dynamic_memory(void* block) {
    detail::check_service(ZTDevFreeDynamicMem(block), "ZTDevFreeDynamicMem",
                          "the free of " + detail::block_text(block), true);
}
#endif
/// @brief As free_dynamic_memory(block), without throwing.
/// @param block The block, whose layout is the service's.
/// @param ec Cleared on success, else the status.
inline void free_dynamic_memory(void* block, std::error_code& ec) noexcept {
    detail::report(ZTDevFreeDynamicMem(block), ec);
}

// ---- Static memory ------------------------------------------------------------------------

/// @brief The static-memory description, two words whose meaning is the memory service's.
struct StaticMemDescription {
    std::uint32_t word0;  ///< The first word.
    std::uint32_t word1;  ///< The second word.
};

#if ZTDEV_HPP_EXCEPTIONS
/// @brief The static-memory description.
///
/// With AllocateDeviceMemoryError (the description is not valid) the words that the library
/// still reports are in what(), e.g.
/// "ZTDevGetStaticMem: ZT_ALLOCATE_DEVICE_MEMORY_ERROR (-1), word0 0x00000000, word1 0x00000000".
/// @return The description.
[[nodiscard]] inline StaticMemDescription static_memory() {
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
#endif
/// @brief As static_memory(), without throwing.
/// @param ec Cleared on success, else the status.
/// @return The words as the library wrote them, also with AllocateDeviceMemoryError; {0, 0}
///   when it wrote none.
[[nodiscard]] inline StaticMemDescription static_memory(std::error_code& ec) noexcept {
    StaticMemDescription words{0, 0};
    detail::report(ZTDevGetStaticMem(&words.word0, &words.word1), ec);
    return words;
}

#if ZTDEV_HPP_EXCEPTIONS
/// @brief Passes a static-memory setting to the memory service (ZTDevSetStaticMem).
/// @param setting The setting, whose meaning is the service's.
inline void set_static_memory(std::uint32_t setting) {
    char request[32];
    std::snprintf(request, sizeof request, "the setting 0x%08" PRIX32, setting);
    detail::check_service(ZTDevSetStaticMem(setting), "ZTDevSetStaticMem", request, true);
}
#endif
/// @brief As set_static_memory(setting), without throwing.
/// @param setting The setting, whose meaning is the service's.
/// @param ec Cleared on success, else the status.
inline void set_static_memory(std::uint32_t setting, std::error_code& ec) noexcept {
    detail::report(ZTDevSetStaticMem(setting), ec);
}

#if ZTDEV_HPP_EXCEPTIONS
/// @brief Fills static memory through the memory service (ZTDevFillStaticMem), which must be
/// loaded (by an open driver).
/// @param first The first argument, whose meaning is the service's.
/// @param second The second argument, whose meaning is the service's.
/// @param value The byte to fill with.
inline void fill_static_memory(std::uint32_t first, std::uint32_t second, std::uint8_t value);
#endif
/// @brief As fill_static_memory(first, second, value), without throwing.
/// @param first The first argument, whose meaning is the service's.
/// @param second The second argument, whose meaning is the service's.
/// @param value The byte to fill with.
/// @param ec Cleared on success, else the status.
inline void fill_static_memory(std::uint32_t first, std::uint32_t second, std::uint8_t value,
                               std::error_code& ec) noexcept {
    detail::report(ZTDevFillStaticMem(first, second, value), ec);
}

/// @brief A static-memory lock (ZTDevStaticMemLock), unlocked by the destructor
/// (ZTDevStaticMemUnlock) when the memory service locked something.
///
/// The memory service must be loaded, by an open driver. A lock taken through a Driver
/// (`driver.lock_static_memory(4096)`, or `StaticMemLock(driver, 4096)`) opens that driver once
/// more and closes it after its unlock, so that the service stays loaded however long the lock
/// outlives the Driver. A request of 0 locks nothing and owns nothing. Move-only: the block
/// moves with the lock, and a moved-from lock holds an empty block (no address). When an
/// explicit unlock() is refused the lock is still owned, for another explicit unlock(); the
/// destructor does not try again behind the program's back.
class StaticMemLock {
public:
#if ZTDEV_HPP_EXCEPTIONS
    /// @brief Locks; throws Error when the service does not lock (and then nothing is
    /// unlocked, as the object never exists). Some Driver must be open while the lock is.
    /// @param request What to lock, as the service counts it; 0 locks nothing.
    [[nodiscard]] explicit StaticMemLock(std::uint32_t request) : block_(empty_block(request)) {
        detail::check_service(ZTDevStaticMemLock(&block_), "ZTDevStaticMemLock",
                              detail::lock_text(request));
        owned_ = request != 0;
    }
    /// @brief Locks through an open Driver, which the lock keeps open until it is unlocked;
    /// throws Error when the Driver is not open or the service does not lock.
    /// @param driver The Driver; the lock needs it no longer than the constructor runs.
    /// @param request What to lock, as the service counts it; 0 locks nothing.
    [[nodiscard]] StaticMemLock(const Driver& driver, std::uint32_t request)
        : block_(empty_block(request)) {
        std::error_code ec;
        take(driver, ec);
        if (ec) {
            detail::raise(ec.value(), "ZTDevStaticMemLock",
                          detail::lock_refusal(ec.value(), request, driver.is_open()));
        }
    }
#endif
    /// @brief Locks without throwing; owns_lock() tells whether something was locked.
    /// @param request What to lock, as the service counts it; 0 locks nothing.
    /// @param ec Status::Ok on success, else the status.
    [[nodiscard]] StaticMemLock(std::uint32_t request, std::error_code& ec) noexcept
        : block_(empty_block(request)) {
        owned_ = detail::report(ZTDevStaticMemLock(&block_), ec) && request != 0;
    }
    /// @brief Locks through an open Driver without throwing, as StaticMemLock(driver, request).
    /// @param driver The Driver; OpenDriverFailed when it is not open.
    /// @param request What to lock, as the service counts it; 0 locks nothing.
    /// @param ec Status::Ok on success, else the status.
    [[nodiscard]] StaticMemLock(const Driver& driver, std::uint32_t request,
                                std::error_code& ec) noexcept
        : block_(empty_block(request)) {
        take(driver, ec);
    }

    /// @brief Takes over the other's lock, block and kept driver; the other holds nothing.
    /// @param other The lock moved from.
    StaticMemLock(StaticMemLock&& other) noexcept
        : block_(std::exchange(other.block_, empty_block(0))),
          owned_(std::exchange(other.owned_, false)),
          refused_(std::exchange(other.refused_, false)),
          keeps_(std::exchange(other.keeps_, false)),
          kept_(other.kept_) {}
    /// @brief Unlocks this one's lock and takes over the other's.
    /// @param other The lock moved from; it holds nothing afterwards.
    /// @return This lock.
    StaticMemLock& operator=(StaticMemLock&& other) noexcept {
        if (this != &other) {
            reset();
            block_ = std::exchange(other.block_, empty_block(0));
            owned_ = std::exchange(other.owned_, false);
            refused_ = std::exchange(other.refused_, false);
            keeps_ = std::exchange(other.keeps_, false);
            kept_ = other.kept_;
        }
        return *this;
    }
    StaticMemLock(const StaticMemLock&) = delete;             ///< Not copyable: one unlock.
    StaticMemLock& operator=(const StaticMemLock&) = delete;  ///< Not copyable: one unlock.
    /// @brief Unlocks when something is owned and no explicit unlock() was refused, then
    /// closes the driver it kept open.
    ~StaticMemLock() { reset(); }

    /// @brief The locked memory.
    /// @return Its address; null when nothing is locked, and in a moved-from lock.
    [[nodiscard]] void* address() const noexcept { return block_.lockedAddress; }
    /// @brief The block as the memory service left it.
    /// @return The block.
    [[nodiscard]] const StaticMemLockBlock& block() const noexcept { return block_; }
    /// @brief Whether this lock has something to unlock.
    /// @return True until unlocked or moved from.
    [[nodiscard]] bool owns_lock() const noexcept { return owned_; }

#if ZTDEV_HPP_EXCEPTIONS
    /// @brief Unlocks now. When the service refuses, throws Error and the lock is still owned,
    /// for another unlock(). Does nothing when nothing is owned.
    void unlock() {
        std::error_code ec;
        unlock(ec);
        if (ec) {
            detail::raise(ec.value(), "ZTDevStaticMemUnlock",
                          detail::service_refusal(ec.value(), detail::unlock_text(block_)));
        }
    }
#endif
    /// @brief As unlock(), without throwing.
    /// @param ec Status::Ok on success or when nothing is owned, else the status.
    void unlock(std::error_code& ec) noexcept {
        if (!owned_) {
            ec = Status::Ok;
            return;
        }
        owned_ = !detail::report(ZTDevStaticMemUnlock(&block_), ec);
        refused_ = owned_;
        if (!owned_) release_driver();
    }

private:
    static StaticMemLockBlock empty_block(std::uint32_t request) noexcept {
        StaticMemLockBlock block;
        std::memset(&block, 0, sizeof block);
        block.request = request;
        return block;
    }
    void take(const Driver& driver, std::error_code& ec) noexcept {
        if (!driver.is_open()) {
            ec = Status::OpenDriverFailed;
            return;
        }
        const bool locking = block_.request != 0;
        if (locking && !detail::report(ZTDevOpenDriver(detail::raw(driver.type())), ec)) return;
        keeps_ = locking;
        kept_ = driver.type();
        owned_ = detail::report(ZTDevStaticMemLock(&block_), ec) && locking;
        if (!owned_) release_driver();
    }
    void release_driver() noexcept {
        if (keeps_) {
            keeps_ = false;
            ZTDevCloseDriver(detail::raw(kept_));
        }
    }
    void reset() noexcept {
        if (owned_ && !refused_) {
            owned_ = !(ZTDevStaticMemUnlock(&block_) >= 0);
        }
        if (!owned_) release_driver();
        owned_ = false;
        refused_ = false;
        keeps_ = false;  // a lock still locked keeps its driver open: the memory stays usable
    }

    StaticMemLockBlock block_;
    bool owned_ = false;
    bool refused_ = false;  // an explicit unlock() was refused: the program decides
    bool keeps_ = false;    // the lock opened kept_'s driver, to close after its unlock
    CardType kept_ = CardType::ZT1A;
};

#if ZTDEV_HPP_EXCEPTIONS
inline StaticMemLock Driver::lock_static_memory(std::uint32_t request) const {
    return StaticMemLock(*this, request);
}

inline void fill_static_memory(std::uint32_t first, std::uint32_t second, std::uint8_t value) {
    char request[64];
    std::snprintf(request, sizeof request, "the fill of 0x%08" PRIX32 ", 0x%08" PRIX32
                  " with 0x%02X", first, second, static_cast<unsigned>(value));
    detail::check_service(ZTDevFillStaticMem(first, second, value), "ZTDevFillStaticMem",
                          request);
}
#endif
inline StaticMemLock Driver::lock_static_memory(std::uint32_t request,
                                                std::error_code& ec) const noexcept {
    return StaticMemLock(*this, request, ec);
}

}  // namespace v1
}  // namespace ztdev

namespace std {
/// @brief Cards hash by all three fields, for std::unordered_set and std::unordered_map.
template <>
struct hash<ztdev::Card> {
    /// @brief The hash.
    /// @param card A card.
    /// @return A hash of its index, type and position.
    std::size_t operator()(const ztdev::Card& card) const noexcept {
        const std::uint64_t packed =
            (static_cast<std::uint64_t>(static_cast<std::uint32_t>(card.index)) << 32) ^
            (static_cast<std::uint64_t>(static_cast<std::uint32_t>(card.position)) << 3) ^
            static_cast<std::uint64_t>(static_cast<std::uint32_t>(ztdev::detail::raw(card.type)));
        return std::hash<std::uint64_t>{}(packed);
    }
};
}  // namespace std

#endif /* ZTDEV_HPP */
