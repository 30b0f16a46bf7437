/*
 * ztdev_sim_kit.h: the simulated card kit (ztsim). Five driver modules with the card types'
 * file names and a memory service "Rvxmemsv.dll", for running and testing capture software
 * without cards.
 * Point the library's ordinary module search at the kit's folder (Linux: LD_LIBRARY_PATH,
 * Windows: the application's folder, PATH or SetDllDirectoryA) and use ztdev as usual.
 *
 * Configuration, read from the environment by the simulated modules (never by ztdev):
 *
 *   ZTSIM_CARDS        Card counts of types 0..4: five whole numbers 0..ZTSIM_MAX_CARDS
 *                      separated by commas, e.g. "2,3,0,0,0". Unset or empty: "1,1,1,1,1".
 *                      Read at every count query.
 *   ZTSIM_FAIL         Simulated functions that answer failure, by exported name, separated
 *                      by commas, e.g. "RvxStaticMemLock,FillTestPatternZT2A". Driver
 *                      functions then return ZT_HW_INIT_ERROR (-11); service functions
 *                      return 0. Read at every call. The count functions cannot fail (set
 *                      their counts with ZTSIM_CARDS).
 *   ZTSIM_STATIC_SIZE  Initial size of the static region in bytes, optionally with the
 *                      suffix K (x1024) or M (x1048576), 0..ZTSIM_MAX_BYTES. Unset or
 *                      empty: 4M. Read once per process, when the service is first used.
 *
 * A bad value is reported on standard error, once per distinct value, as a line beginning
 * with "ztsim:", and the default is used instead (for ZTSIM_FAIL: names that are not
 * simulated functions are ignored).
 *
 * The simulator keeps its state (static region, setting changes, locks, live dynamic blocks)
 * in a small helper module (libztsimcore.so, ztsimcore.dll) that stays loaded for the rest of
 * the process once loaded, so the state survives the service's unload after every transient
 * call; the service and drivers themselves unload normally. While a driver module is loaded
 * (between ZTDevOpenDriver and ZTDevCloseDriver) it holds the memory service loaded, so the
 * static-memory lock, unlock and fill work then. Not thread-safe, like ztdev itself.
 */
#ifndef ZTDEV_SIM_KIT_H
#define ZTDEV_SIM_KIT_H

#include <stdint.h>

#define ZTSIM_DRIVER_VERSION      0x00010000u /* 1.0: major << 16 | minor */
#define ZTSIM_DEFAULT_CARDS       "1,1,1,1,1"
#define ZTSIM_MAX_CARDS           1000
#define ZTSIM_DEFAULT_STATIC_SIZE (4u * 1024u * 1024u)
#define ZTSIM_MAX_BYTES           (1024u * 1024u * 1024u) /* largest region or dynamic block */

/* ---- Driver functions, found with ZTDevGetFuncAddr; T is the type name ("ZT1A") --------- */

/* TGetCardNumber (type name in front): the type's card count from ZTSIM_CARDS. This is the
 * count entry point ztdev itself calls. */
typedef int32_t (*ZtSimGetCardNumberFn)(void);

/* TGetDriverVersion (type name in front): writes ZTSIM_DRIVER_VERSION.
 * Returns 0, -4 (version null) or -11 (named in ZTSIM_FAIL). */
typedef int32_t (*ZtSimGetDriverVersionFn)(uint32_t* version);

/* FillTestPatternT (type name behind): fills an 8-bit grey frame of card `position`
 * (1..the type's count) with the test pattern
 *     pixel(x, y) = (x + y + 16 * position + 64 * cardType) mod 256
 * at buffer[y * stride + x]. Nothing outside the rows' first `width` bytes is written.
 * Returns 0, -4 (buffer null, or stride < width), -7 (no such card) or -11. */
typedef int32_t (*ZtSimFillTestPatternFn)(int32_t position, uint8_t* buffer, uint32_t width,
                                          uint32_t height, uint32_t stride);

/* GetDriverInfo (plain name, same in every driver): describes the driver.
 * Returns 0, -4 (info null) or -11. */
typedef struct ZtSimDriverInfo {
    int32_t  cardType;       /* 0..4 */
    int32_t  cardCount;      /* as TGetCardNumber answers */
    uint32_t version;        /* ZTSIM_DRIVER_VERSION */
    uint32_t staticMemBytes; /* static region size the memory service reports, 0 if none */
    char     typeName[16];   /* "ZT1A" */
    char     moduleName[16]; /* "ZT1Ad32.dll" */
} ZtSimDriverInfo;
typedef int32_t (*ZtSimGetDriverInfoFn)(ZtSimDriverInfo* info);

/* ---- Memory service "Rvxmemsv.dll" ------------------------------------------------------ */

/* The dynamic-memory block handed to ZTDevAllocDynamicMem and ZTDevFreeDynamicMem.
 * Allocate: set size (1..ZTSIM_MAX_BYTES); the service sets address to zeroed host memory.
 * Free: address must be one the service handed out and not yet freed (anything else answers
 * failure and frees nothing); the service then sets it to NULL. */
typedef struct ZtSimDynamicBlock {
    uint32_t size;     /* in: bytes wanted */
    uint32_t reserved; /* 0 */
    void*    address;  /* out: the block's memory */
} ZtSimDynamicBlock;

/*
 * Static memory, one region of host memory, zeroed when it is made:
 *  - RvxGetStaticMem: word0 = region size in bytes; word1 = number of successful setting
 *    changes in this process.
 *  - RvxSetStaticMem(setting): resizes the region to `setting` bytes (0 releases it); the
 *    content is zeroed. Fails above ZTSIM_MAX_BYTES, while a lock is held, or without memory.
 *  - RvxStaticMemLock(block): block.request = bytes wanted. Sets allocated = region size and,
 *    if 0 < request <= size, lockedAddress = the region's start, reserved16 = size and
 *    lockExtra = NULL; otherwise lockedAddress = NULL (ztdev then reports -1 with no region,
 *    -2 for a request larger than the region).
 *  - RvxStaticMemUnlock(block): block.lockedAddress must be the locked region's start; it is
 *    set to NULL. Fails when nothing is locked.
 *  - RvxFillStaticMem(first, second, value): writes the byte over `second` bytes from offset
 *    `first`. A range that does not lie within the region answers failure and writes nothing.
 */

#endif /* ZTDEV_SIM_KIT_H */
