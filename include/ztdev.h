/**
 * @file ztdev.h
 * @brief ztdev: access library for the ZT family of video-capture cards.
 *
 * The library opens each card type's driver module by file name, counts the cards of every
 * type, maps a card index across all types to its type and position, finds driver functions
 * for the application and forwards device-memory requests to the memory service module.
 *
 * Every function but ZTDevGetErrorString returns a status: 0 (ZT_OK) on success, a negative
 * ZT_* code on failure. Nothing is thrown, and nothing is logged or printed unless the trace
 * is switched on with the environment variable ZTDEV_DEBUG (see docs/diagnostics.md); the
 * only other report besides the status is the out-of-memory message of ZTDevGetStaticMem
 * and ZTDevGetTypeFromIndex.
 *
 * Threads: the library keeps one unsynchronised process-wide state. An application that calls
 * it from several threads serialises its calls itself.
 *
 * Choices this library makes for arguments that callers should not pass:
 *  - A card type outside 0..4 returns ZT_PARAMETER_OUT_OF_BOUND (-12); nothing is touched and
 *    no output is written. The card type is checked before any other argument.
 *  - A null output or name pointer returns ZT_PARAMETER_INVALID (-4); nothing is touched.
 *  - Flag and byte arguments count by their low byte only (0x100 is false, 0x1FF fills 0xFF).
 *
 * Usable from C99 and C++. 64-bit targets only (StaticMemLockBlock has a fixed 64-bit layout).
 */
#ifndef ZTDEV_H
#define ZTDEV_H

#include <stddef.h>
#include <stdint.h>

#include "ztdev_version.h" /* ZTDEV_VERSION_MAJOR, _MINOR, _PATCH and _STRING */

/** @cond ZTDEV_INTERNAL */
#if defined(_WIN32) && !defined(_WIN64)
#  error "ztdev.h: ztdev is for 64-bit Windows only (StaticMemLockBlock has a 64-bit layout)"
#endif

/** @endcond */

/**
 * @def ZTDEV_API
 * @brief Marks the exported functions: imported from ztdev.dll on Windows (define
 *        ZTDEV_STATIC to declare them without dllimport), default visibility elsewhere.
 */
#if defined(_WIN32)
#  if defined(ZTDEV_BUILDING_LIBRARY)
#    define ZTDEV_API __declspec(dllexport)
#  elif defined(ZTDEV_STATIC)
#    define ZTDEV_API
#  else
#    define ZTDEV_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define ZTDEV_API __attribute__((visibility("default")))
#else
#  define ZTDEV_API
#endif

/**
 * @def ZTDEV_CALL
 * @brief The calling convention of every exported function (__cdecl on Windows), spelled out
 *        so that a compiler option that changes the default (/Gv, /Gz, /Gr) still calls and
 *        imports the plain names.
 */
#if defined(_WIN32)
#  define ZTDEV_CALL __cdecl
#else
#  define ZTDEV_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @name Status codes
 * Every function but ZTDevGetErrorString returns one of these. The library returns 0, -1, -2,
 * -4, -5, -6, -8, -10, -12 and -30 itself; the others are for drivers and applications to
 * use, and ZTDevGetErrorString names all of them.
 * @{
 */
#define ZT_OK                            0     /**< Success. */
#define ZT_ALLOCATE_DEVICE_MEMORY_ERROR  (-1)  /**< Description not valid; nothing allocated. */
#define ZT_LOCK_DEVICE_MEMORY_ERROR      (-2)  /**< A lock produced no address. */
#define ZT_ACCESS_DEVICE_MEMORY_DENIED   (-3)  /**< Not returned by the library. */
#define ZT_PARAMETER_INVALID             (-4)  /**< A required pointer is null. */
#define ZT_NOT_SUPPORT_INTERFACE         (-5)  /**< Function missing, or name too long. */
#define ZT_OPEN_DRIVER_FAILED            (-6)  /**< Module not loadable, or not loaded. */
#define ZT_CARD_HANDLE_INVALID           (-7)  /**< Not returned by the library. */
#define ZT_NO_CARD_FOUND                 (-8)  /**< Card index past all counts. */
#define ZT_HW_MAP_MEMORY_ERROR           (-9)  /**< Not returned by the library. */
#define ZT_NOT_ENOUGH_SYSTEM_MEMORY      (-10) /**< Heap exhausted. */
#define ZT_HW_INIT_ERROR                 (-11) /**< Not returned by the library. */
#define ZT_PARAMETER_OUT_OF_BOUND        (-12) /**< Card type outside 0 to 4. */
#define ZT_HW_INIT_I2C_ERROR             (-13) /**< Not returned by the library. */
#define ZT_HW_INIT_AD_ERROR              (-14) /**< Not returned by the library. */
#define ZT_HW_BOARD_TYPE_ERROR           (-15) /**< Not returned by the library. */
#define ZT_SNAP_SHOT_TIME_OUT            (-16) /**< Not returned by the library. */
#define ZT_INIT_DDRAW_ERROR              (-17) /**< Not returned by the library. */
#define ZT_IN_WORK                       (-18) /**< Not returned by the library. */
#define ZT_NOT_START_CAPTURE             (-19) /**< Not returned by the library. */
#define ZT_NOT_START_CAPTURE_EX          (-20) /**< Not returned by the library. */
#define ZT_NOT_START_SNAP                (-21) /**< Not returned by the library. */
#define ZT_NOT_START_SNAP_EX             (-22) /**< Not returned by the library. */
#define ZT_NOT_OPEN_SNAP_EX              (-23) /**< Not returned by the library. */
#define ZT_VIDEO_FORMAT_INVALID          (-24) /**< Not returned by the library. */
#define ZT_NOT_SUPPORT_CARD_TYPE         (-25) /**< Not returned by the library. */
#define ZT_FILE_CREATE_ERROR             (-26) /**< Not returned by the library. */
#define ZT_FILE_INVALID                  (-27) /**< Not returned by the library. */
#define ZT_VGA_BASE_INVALID              (-28) /**< Not returned by the library. */
#define ZT_VIDEO_WINDOW_INVALID          (-29) /**< Not returned by the library. */
#define ZT_INTERNAL_ERROR                (-30) /**< The memory service failed. */
/** @} */

/**
 * @name Card types
 * Row indexes of the card-type table, each with its driver module's file name.
 * @{
 */
#define ZT_CARD_TYPE_ZT1A   0 /**< Type name "ZT1A", driver module "ZT1Ad32.dll". */
#define ZT_CARD_TYPE_ZT2A   1 /**< Type name "ZT2A", driver module "ZT2Ad32.dll". */
#define ZT_CARD_TYPE_ZT2B   2 /**< Type name "ZT2B", driver module "ZT2Bd32.dll". */
#define ZT_CARD_TYPE_MQ505  3 /**< Type name "MQ505", driver module "MQ505d32.dll". */
#define ZT_CARD_TYPE_MQ5BOX 4 /**< Type name "MQ5Box", driver module "MQ5Box.dll". */
#define ZT_CARD_TYPE_COUNT  5 /**< The number of card types; valid types are 0 to 4. */
/** @} */

/**
 * @brief The record a static-memory lock exchanges with the memory service.
 *
 * The application owns it; the library touches only request, lockedAddress, allocated and
 * lockExtra. The reserved fields belong to the memory service. The layout (40 bytes) is part
 * of the interface and is checked at compile time.
 */
typedef struct StaticMemLockBlock {
    uint32_t reserved0;     /**< Offset 0: the service's. */
    uint32_t request;       /**< Offset 4: the size to lock; 0 means nothing is to be locked. */
    void*    lockedAddress; /**< Offset 8: after a lock, the memory; 0 means locking failed. */
    uint64_t reserved16;    /**< Offset 16: the service's. */
    uint32_t allocated;     /**< Offset 24: after a lock, 0 means no device memory is allocated. */
    uint32_t reserved28;    /**< Offset 28: the service's. */
    void*    lockExtra;     /**< Offset 32: zeroed for an empty request, else the service's. */
} StaticMemLockBlock;

/** @cond ZTDEV_INTERNAL */
/* The layout is part of the interface: hold it at compile time, with a static assertion where
 * the language has one and a negative array size otherwise (C99). */
#if defined(__cplusplus) && (__cplusplus >= 201103L || (defined(_MSC_VER) && _MSC_VER >= 1600))
#  define ZTDEV_LAYOUT_CHECK(name, cond) static_assert(cond, "StaticMemLockBlock layout: " #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#  define ZTDEV_LAYOUT_CHECK(name, cond) _Static_assert(cond, "StaticMemLockBlock layout: " #name)
#else
#  define ZTDEV_LAYOUT_CHECK(name, cond) typedef char ztdev_layout_check_##name[(cond) ? 1 : -1]
#endif
ZTDEV_LAYOUT_CHECK(request, offsetof(StaticMemLockBlock, request) == 4);
ZTDEV_LAYOUT_CHECK(lockedAddress, offsetof(StaticMemLockBlock, lockedAddress) == 8);
ZTDEV_LAYOUT_CHECK(allocated, offsetof(StaticMemLockBlock, allocated) == 24);
ZTDEV_LAYOUT_CHECK(lockExtra, offsetof(StaticMemLockBlock, lockExtra) == 32);
ZTDEV_LAYOUT_CHECK(size, sizeof(StaticMemLockBlock) == 40);
#undef ZTDEV_LAYOUT_CHECK
/** @endcond */

/* ---- Status names ------------------------------------------------------------------------ */

/**
 * @brief The name of a status code.
 *
 * "ZT_OK" for 0, "ZT_NO_CARD_FOUND" for -8 and for 8: the sign is ignored. Callable from any
 * thread at any time; it reads only constant data.
 * @param status A status code, of either sign.
 * @return The code's name; "ZT_UNKNOWN_STATUS" when its magnitude exceeds 30, INT32_MIN
 *         included. The text is static: never free or modify it. Never null.
 */
ZTDEV_API const char* ZTDEV_CALL ZTDevGetErrorString(int32_t status);

/* ---- Drivers ----------------------------------------------------------------------------- */

/**
 * @brief Loads a card type's driver module and keeps it loaded until ZTDevCloseDriver.
 *
 * If no card inventory snapshot is valid it first takes one (the counts of all five types
 * and the static-memory description), whether or not this driver then loads. A driver opened
 * twice needs two closes.
 * @param cardType The card type, 0 to 4 (ZT_CARD_TYPE_ZT1A ... ZT_CARD_TYPE_MQ5BOX).
 * @retval ZT_OK The module is loaded.
 * @retval ZT_OPEN_DRIVER_FAILED The module cannot be loaded (the snapshot is taken all the
 *         same).
 * @retval ZT_PARAMETER_OUT_OF_BOUND cardType is outside 0 to 4; nothing is done.
 */
ZTDEV_API int32_t ZTDEV_CALL ZTDevOpenDriver(int32_t cardType);

/**
 * @brief Drops one reference to the type's driver module if it is loaded; does nothing
 *        otherwise. Counts are not changed.
 * @param cardType The card type, 0 to 4.
 * @retval ZT_OK Done (also when the module was not loaded).
 * @retval ZT_PARAMETER_OUT_OF_BOUND cardType is outside 0 to 4.
 */
ZTDEV_API int32_t ZTDEV_CALL ZTDevCloseDriver(int32_t cardType);

/**
 * @brief Finds a function of the type's already loaded driver module; never loads it.
 *
 * With useTypeName set, the type name is put before name (typeNameFirst set: type 0 and
 * "Grab" give "ZT1AGrab") or after it ("GrabZT1A"); otherwise name is looked up alone. No
 * separator, case kept. Both flags count by their low byte (0x100 is false).
 * @param cardType The card type, 0 to 4.
 * @param name The function's name, without the type name.
 * @param[out] entry Receives the function's address.
 * @param useTypeName Nonzero: compose the name with the type name.
 * @param typeNameFirst Nonzero: the type name goes in front; zero: behind.
 * @retval ZT_OK *entry is the address.
 * @retval ZT_NOT_SUPPORT_INTERFACE Not exported, or the composed name is longer than 99
 *         characters (no lookup made); *entry is set to NULL.
 * @retval ZT_OPEN_DRIVER_FAILED The module is not loaded; *entry unchanged.
 * @retval ZT_PARAMETER_INVALID name or entry is null; *entry unchanged.
 * @retval ZT_PARAMETER_OUT_OF_BOUND cardType is outside 0 to 4; *entry unchanged.
 */
ZTDEV_API int32_t ZTDEV_CALL ZTDevGetFuncAddr(int32_t cardType, const char* name, void** entry,
                                              uint8_t useTypeName, uint8_t typeNameFirst);

/* ---- Card inventory ---------------------------------------------------------------------- */

/**
 * @brief The number of cards of a type, as its driver module's count function reports it.
 *
 * 0 when the module or its count function is missing. Before the first open each type's
 * module is loaded, asked and released once, and the answer remembered; after it the
 * snapshot answers.
 * @param cardType The card type, 0 to 4.
 * @param[out] count Receives the number of cards.
 * @retval ZT_OK *count is written.
 * @retval ZT_PARAMETER_INVALID count is null.
 * @retval ZT_PARAMETER_OUT_OF_BOUND cardType is outside 0 to 4; *count unchanged.
 */
ZTDEV_API int32_t ZTDEV_CALL ZTDevGetCardNumber(int32_t cardType, int32_t* count);

/**
 * @brief Maps a card index across all types to its type and its position within the type.
 *
 * Card 1 is position 1 of the first type that has cards; types without cards are passed
 * over. The running total is kept in 64 bits, so counts cannot wrap. Indexes of 0 and below
 * are not refused: they give type 0 and the index as position.
 * @param cardIndex The card index, 1 for the first card.
 * @param[out] cardType Receives the card's type.
 * @param[out] indexInType Receives the card's position within its type, from 1.
 * @retval ZT_OK Both outputs written.
 * @retval ZT_NO_CARD_FOUND cardIndex is past the total of all counts; outputs unchanged.
 * @retval ZT_NOT_ENOUGH_SYSTEM_MEMORY Out of memory: the message is shown first; outputs
 *         unchanged.
 * @retval ZT_PARAMETER_INVALID An output is null.
 */
ZTDEV_API int32_t ZTDEV_CALL ZTDevGetTypeFromIndex(int32_t cardIndex, int32_t* cardType,
                                                   int32_t* indexInType);

/* ---- Dynamic memory ---------------------------------------------------------------------- */

/**
 * @brief Hands a dynamic-memory block to the memory service's RvxDynamicMemAlloc, loading
 *        "Rvxmemsv.dll" for the call. The library neither reads nor writes the block.
 * @param block The memory service's dynamic-memory block.
 * @retval ZT_OK The service allocated.
 * @retval ZT_PARAMETER_INVALID block is null.
 * @retval ZT_NOT_SUPPORT_INTERFACE The service lacks the function.
 * @retval ZT_OPEN_DRIVER_FAILED The service cannot be loaded.
 * @retval ZT_INTERNAL_ERROR The service answered failure.
 */
ZTDEV_API int32_t ZTDEV_CALL ZTDevAllocDynamicMem(void* block);

/**
 * @brief The same as ZTDevAllocDynamicMem with the service's RvxDynamicMemFree.
 * @param block The memory service's dynamic-memory block.
 * @retval ZT_OK The service freed it.
 * @retval ZT_PARAMETER_INVALID block is null.
 * @retval ZT_NOT_SUPPORT_INTERFACE The service lacks the function.
 * @retval ZT_OPEN_DRIVER_FAILED The service cannot be loaded.
 * @retval ZT_INTERNAL_ERROR The service answered failure.
 */
ZTDEV_API int32_t ZTDEV_CALL ZTDevFreeDynamicMem(void* block);

/* ---- Static memory ----------------------------------------------------------------------- */

/**
 * @brief The static-memory description.
 *
 * From the inventory snapshot, or before it from the first query of the memory service
 * (loaded for the call), which is then remembered until the snapshot or a successful
 * ZTDevSetStaticMem.
 * @param[out] word0 Receives the description's first word.
 * @param[out] word1 Receives the description's second word.
 * @retval ZT_OK Both words written.
 * @retval ZT_ALLOCATE_DEVICE_MEMORY_ERROR The description is not valid; both words are
 *         written all the same (0 and 0 when the service could not be reached).
 * @retval ZT_NOT_ENOUGH_SYSTEM_MEMORY Out of memory: the message is shown first; outputs
 *         unchanged.
 * @retval ZT_PARAMETER_INVALID An output is null.
 */
ZTDEV_API int32_t ZTDEV_CALL ZTDevGetStaticMem(uint32_t* word0, uint32_t* word1);

/**
 * @brief Passes a setting to the memory service's RvxSetStaticMem (loaded for the call).
 *
 * On success the snapshot and the remembered description are discarded: both are asked
 * again on demand, and the next open takes a new snapshot. On failure nothing changes.
 * @param setting The new static-memory setting, passed unchanged.
 * @retval ZT_OK The service took the setting.
 * @retval ZT_NOT_SUPPORT_INTERFACE The service lacks the function.
 * @retval ZT_OPEN_DRIVER_FAILED The service cannot be loaded.
 * @retval ZT_INTERNAL_ERROR The service answered failure.
 */
ZTDEV_API int32_t ZTDEV_CALL ZTDevSetStaticMem(uint32_t setting);

/**
 * @brief Locks static memory through a memory service that some other module of the process
 *        already keeps loaded (a driver opened with ZTDevOpenDriver, say).
 *
 * A request of 0 zeroes lockedAddress and lockExtra and returns ZT_OK without the service.
 * Otherwise the block goes to RvxStaticMemLock and is judged afterwards.
 * @param[in,out] block The lock record; request says how much to lock.
 * @retval ZT_OK Locked: lockedAddress is the memory.
 * @retval ZT_ALLOCATE_DEVICE_MEMORY_ERROR allocated is 0 after the lock.
 * @retval ZT_LOCK_DEVICE_MEMORY_ERROR lockedAddress is 0 after the lock.
 * @retval ZT_PARAMETER_INVALID block is null.
 * @retval ZT_NOT_SUPPORT_INTERFACE The service lacks the function; block untouched.
 * @retval ZT_OPEN_DRIVER_FAILED The service is not loaded in the process; block untouched.
 */
ZTDEV_API int32_t ZTDEV_CALL ZTDevStaticMemLock(StaticMemLockBlock* block);

/**
 * @brief Hands the block unchanged to RvxStaticMemUnlock of an already loaded memory
 *        service. The library writes nothing.
 * @param block The record of an earlier lock.
 * @retval ZT_OK Unlocked.
 * @retval ZT_PARAMETER_INVALID block is null.
 * @retval ZT_NOT_SUPPORT_INTERFACE The service lacks the function.
 * @retval ZT_OPEN_DRIVER_FAILED The service is not loaded in the process.
 * @retval ZT_INTERNAL_ERROR The service answered failure.
 */
ZTDEV_API int32_t ZTDEV_CALL ZTDevStaticMemUnlock(StaticMemLockBlock* block);

/**
 * @brief Calls RvxFillStaticMem(first, second, fillValue) of an already loaded memory
 *        service.
 * @param first Passed to the service unchanged.
 * @param second Passed to the service unchanged.
 * @param fillValue The byte to fill with (zero-extended for the service).
 * @retval ZT_OK Filled.
 * @retval ZT_NOT_SUPPORT_INTERFACE The service lacks the function.
 * @retval ZT_OPEN_DRIVER_FAILED The service is not loaded in the process.
 * @retval ZT_INTERNAL_ERROR The service answered failure.
 */
ZTDEV_API int32_t ZTDEV_CALL ZTDevFillStaticMem(uint32_t first, uint32_t second,
                                                uint8_t fillValue);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZTDEV_H */
