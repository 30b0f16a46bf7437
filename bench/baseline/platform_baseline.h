/* The floor that each exported operation is measured against: the platform calls that the
 * operation must make and the data it must move, written directly against dlopen, dlsym,
 * dlclose and malloc/free, with nothing else. A shared library of its own, so that every
 * baseline, like every operation, is one call into a shared library.
 *
 * The module services are those of the library's POSIX layer:
 *   walk    = the walk of the loaded objects for one whose path ends in the file name or whose
 *             SONAME is the file name (dl_iterate_phdr; the library's own walk, compiled in)
 *   load    = the walk, then dlopen(path of the loaded object, or else file,
 *             RTLD_NOW | RTLD_LOCAL)
 *   find    = the walk; when it matched, dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD),
 *             then dlclose of what it returned (glibc adds a reference even with RTLD_NOLOAD)
 *   release = dlclose
 *   lookup  = dlsym, plus the check that the address belongs to the module itself and not to
 *             one of its dependencies (dladdr1 against dlinfo): the library must make it,
 *             because dlsym also searches dependencies. */
#ifndef ZTDEV_PLATFORM_BASELINE_H
#define ZTDEV_PLATFORM_BASELINE_H

#include <stddef.h>
#include <stdint.h>

#include "ztdev.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Module services ---- */
/* What to open for a file that may be loaded: a path copied into `path`, the file itself, or
 * NULL when nothing of that name is loaded (the walk). */
const char* BaselineLoadedName(const char* file, char* path, size_t capacity);
void* BaselineLoad(const char* file);
void* BaselineFind(const char* file);
/* The loader's own find by name, which searches the library path when nothing of that name is
 * loaded: dlopen(file, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD), then dlclose. */
void* BaselineSearchingFind(const char* file);
void BaselineRelease(void* module);
void* BaselineLookup(void* module, const char* symbol);

/* ---- Held discipline ---- */
int32_t BaselineOpen(const char* file);  /* load */
int32_t BaselineClose(const char* file); /* find, release */

/* ---- Use if loaded: find, lookup, (call) ---- */
int32_t BaselineFindEntry(const char* file, const char* symbol, void** entry);
/* The same with the loader's own find by name. */
int32_t BaselineSearchingFindEntry(const char* file, const char* symbol, void** entry);
int32_t BaselineIfLoadedBlock(const char* file, const char* symbol, StaticMemLockBlock* block);
int32_t BaselineIfLoadedFill(const char* file, const char* symbol, uint32_t first,
                             uint32_t second, uint32_t value);
/* The lock: the call, then the judgement of the block's allocated and lockedAddress. */
int32_t BaselineIfLoadedLock(const char* file, const char* symbol, StaticMemLockBlock* block);

/* ---- Transient use: load, lookup, call, release ----
 * The load's own handle serves the lookup: a find after a successful load can only return the
 * module just loaded. */
int32_t BaselineTransientCount(const char* file, const char* symbol, int32_t* count);
int32_t BaselineTransientPointer(const char* file, const char* symbol, void* argument);
int32_t BaselineTransientWords(const char* file, const char* symbol, uint32_t* word0,
                               uint32_t* word1);
int32_t BaselineTransientSetting(const char* file, const char* symbol, uint32_t setting);

/* ---- No platform call at all: the data that the operation must move ---- */
const char* BaselineSlot(const char (*table)[100], int32_t status); /* table + 100 * |status| */
int32_t BaselineReadCount(const int32_t* count, int32_t* out);
int32_t BaselineReadWords(const uint32_t* words, uint32_t* word0, uint32_t* word1);
int32_t BaselineEmptyLock(StaticMemLockBlock* block);

/* One allocation of five counts, filled from `counts`, the five-type walk, and the free. */
int32_t BaselineTypeFromIndex(const int32_t* counts, int32_t cardIndex, int32_t* cardType,
                              int32_t* indexInType);

#ifdef __cplusplus
}
#endif

#endif
