/*
 * ztdev: access library for the ZT family of video-capture cards.
 *
 * The library opens each card type's driver module by file name, counts the cards of every
 * type, maps a card index across all types to its type and position, finds driver functions
 * for the application and forwards device-memory requests to the memory service module.
 *
 * Every function but ZTDevGetErrorString returns a status: 0 (ZT_OK) on success, a negative
 * ZT_* code on failure. Nothing is thrown, and nothing is logged or printed unless the trace
 * is switched on with the environment variable ZTDEV_DEBUG (see the README); the only other
 * report besides the status is the out-of-memory message of ZTDevGetStaticMem and
 * ZTDevGetTypeFromIndex.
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

#if defined(_WIN32) && !defined(_WIN64)
#  error "ztdev.h: ztdev is for 64-bit Windows only (StaticMemLockBlock has a 64-bit layout)"
#endif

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

/* The calling convention of every exported function, spelled out so that a compiler option
 * that changes the default (/Gv, /Gz, /Gr) still calls and imports the plain names. */
#if defined(_WIN32)
#  define ZTDEV_CALL __cdecl
#else
#  define ZTDEV_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes. The library returns 0, -1, -2, -4, -5, -6, -8, -10, -12 and -30 itself;
 * ZTDevGetErrorString names all of them. */
#define ZT_OK                             0
#define ZT_ALLOCATE_DEVICE_MEMORY_ERROR  (-1)
#define ZT_LOCK_DEVICE_MEMORY_ERROR      (-2)
#define ZT_ACCESS_DEVICE_MEMORY_DENIED   (-3)
#define ZT_PARAMETER_INVALID             (-4)
#define ZT_NOT_SUPPORT_INTERFACE         (-5)
#define ZT_OPEN_DRIVER_FAILED            (-6)
#define ZT_CARD_HANDLE_INVALID           (-7)
#define ZT_NO_CARD_FOUND                 (-8)
#define ZT_HW_MAP_MEMORY_ERROR           (-9)
#define ZT_NOT_ENOUGH_SYSTEM_MEMORY      (-10)
#define ZT_HW_INIT_ERROR                 (-11)
#define ZT_PARAMETER_OUT_OF_BOUND        (-12)
#define ZT_HW_INIT_I2C_ERROR             (-13)
#define ZT_HW_INIT_AD_ERROR              (-14)
#define ZT_HW_BOARD_TYPE_ERROR           (-15)
#define ZT_SNAP_SHOT_TIME_OUT            (-16)
#define ZT_INIT_DDRAW_ERROR              (-17)
#define ZT_IN_WORK                       (-18)
#define ZT_NOT_START_CAPTURE             (-19)
#define ZT_NOT_START_CAPTURE_EX          (-20)
#define ZT_NOT_START_SNAP                (-21)
#define ZT_NOT_START_SNAP_EX             (-22)
#define ZT_NOT_OPEN_SNAP_EX              (-23)
#define ZT_VIDEO_FORMAT_INVALID          (-24)
#define ZT_NOT_SUPPORT_CARD_TYPE         (-25)
#define ZT_FILE_CREATE_ERROR             (-26)
#define ZT_FILE_INVALID                  (-27)
#define ZT_VGA_BASE_INVALID              (-28)
#define ZT_VIDEO_WINDOW_INVALID          (-29)
#define ZT_INTERNAL_ERROR                (-30)

/* Card types: row indexes of the card-type table. */
#define ZT_CARD_TYPE_ZT1A   0 /* driver module "ZT1Ad32.dll"  */
#define ZT_CARD_TYPE_ZT2A   1 /* driver module "ZT2Ad32.dll"  */
#define ZT_CARD_TYPE_ZT2B   2 /* driver module "ZT2Bd32.dll"  */
#define ZT_CARD_TYPE_MQ505  3 /* driver module "MQ505d32.dll" */
#define ZT_CARD_TYPE_MQ5BOX 4 /* driver module "MQ5Box.dll"   */
#define ZT_CARD_TYPE_COUNT  5

/*
 * The record a static-memory lock exchanges with the memory service. The application owns it;
 * the library touches only request, lockedAddress, allocated and lockExtra. The reserved fields
 * belong to the memory service.
 */
typedef struct StaticMemLockBlock {
    uint32_t reserved0;     /* offset 0: the service's */
    uint32_t request;       /* offset 4: 0 means nothing is to be locked */
    void*    lockedAddress; /* offset 8: after a lock, 0 means locking failed */
    uint64_t reserved16;    /* offset 16: the service's */
    uint32_t allocated;     /* offset 24: after a lock, 0 means no device memory is allocated */
    uint32_t reserved28;    /* offset 28: the service's */
    void*    lockExtra;     /* offset 32: zeroed for an empty request, else the service's */
} StaticMemLockBlock;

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

/* ---- Status names ------------------------------------------------------------------------ */

/* Name of a status code ("ZT_OK" for 0, "ZT_NO_CARD_FOUND" for -8 and for 8: the sign is
 * ignored). Codes whose magnitude exceeds 30, INT32_MIN included, give "ZT_UNKNOWN_STATUS".
 * The text is static: never free or modify it. Never null. */
ZTDEV_API const char* ZTDEV_CALL ZTDevGetErrorString(int32_t status);

/* ---- Drivers ----------------------------------------------------------------------------- */

/* Takes the card inventory snapshot if none is valid (whether or not this driver then loads),
 * then loads the type's driver module and keeps it loaded until ZTDevCloseDriver.
 * Returns 0, -6 (module cannot be loaded) or -12. */
ZTDEV_API int32_t ZTDEV_CALL ZTDevOpenDriver(int32_t cardType);

/* Drops one reference to the type's driver module if it is loaded; does nothing otherwise.
 * Returns 0, or -12. */
ZTDEV_API int32_t ZTDEV_CALL ZTDevCloseDriver(int32_t cardType);

/* Finds a function of the type's loaded driver module. With useTypeName set, the type name
 * (for example "ZT1A") is put before name (typeNameFirst set) or after it; otherwise name is
 * looked up alone. Never loads the module.
 * Returns 0 (*entry = address), -5 (*entry = NULL: not exported, or the composed name is
 * longer than 99 characters), -6 (module not loaded; *entry unchanged), -4 (name or entry
 * null) or -12. */
ZTDEV_API int32_t ZTDEV_CALL ZTDevGetFuncAddr(int32_t cardType, const char* name, void** entry,
                                              uint8_t useTypeName, uint8_t typeNameFirst);

/* ---- Card inventory ---------------------------------------------------------------------- */

/* Number of cards of a type, as its driver module reports it; 0 when the module or its count
 * function is missing. Returns 0 (*count written), -4 (count null) or -12. */
ZTDEV_API int32_t ZTDEV_CALL ZTDevGetCardNumber(int32_t cardType, int32_t* count);

/* Maps a card index (1 = first card of the first type that has cards) to its type and its
 * position within the type. The running total is kept in 64 bits.
 * Returns 0, -8 (index past the total; outputs unchanged), -10 (out of memory; message shown,
 * outputs unchanged) or -4 (an output null). */
ZTDEV_API int32_t ZTDEV_CALL ZTDevGetTypeFromIndex(int32_t cardIndex, int32_t* cardType,
                                                   int32_t* indexInType);

/* ---- Dynamic memory ---------------------------------------------------------------------- */

/* Hand a memory-service dynamic-memory block to the service's allocate or free function.
 * The library neither reads nor writes the block.
 * Returns 0, -5 (function missing), -6 (service cannot be loaded), -30 (service failed) or
 * -4 (block null). */
ZTDEV_API int32_t ZTDEV_CALL ZTDevAllocDynamicMem(void* block);
ZTDEV_API int32_t ZTDEV_CALL ZTDevFreeDynamicMem(void* block);

/* ---- Static memory ----------------------------------------------------------------------- */

/* The static-memory description, from the inventory snapshot or from the first query made
 * while no snapshot is valid. Both words are written also with -1.
 * Returns 0, -1 (the description is not valid), -10 (out of memory; message shown, outputs
 * unchanged) or -4 (an output null). */
ZTDEV_API int32_t ZTDEV_CALL ZTDevGetStaticMem(uint32_t* word0, uint32_t* word1);

/* Changes the static-memory setting; on success the snapshot and the remembered description
 * are discarded. Returns 0, -5, -6 or -30. */
ZTDEV_API int32_t ZTDEV_CALL ZTDevSetStaticMem(uint32_t setting);

/* Lock, unlock and fill use the memory service only while some other module of the process
 * keeps it loaded; otherwise they return -6.
 * Lock: request 0 zeroes lockedAddress and lockExtra and returns 0 without the service.
 * Returns 0, -1 (allocated 0 after the lock), -2 (lockedAddress 0 after the lock), -4 (block
 * null), -5 or -6. */
ZTDEV_API int32_t ZTDEV_CALL ZTDevStaticMemLock(StaticMemLockBlock* block);

/* Returns 0, -4 (block null), -5, -6 or -30. */
ZTDEV_API int32_t ZTDEV_CALL ZTDevStaticMemUnlock(StaticMemLockBlock* block);

/* first and second go to the service unchanged, fillValue as one byte.
 * Returns 0, -5, -6 or -30. */
ZTDEV_API int32_t ZTDEV_CALL ZTDevFillStaticMem(uint32_t first, uint32_t second,
                                                uint8_t fillValue);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZTDEV_H */
