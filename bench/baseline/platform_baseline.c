#ifndef _GNU_SOURCE
#define _GNU_SOURCE /* dladdr1, dlinfo */
#endif
#include "platform_baseline.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <string.h>

void* BaselineLoad(const char* file) {
    char path[PATH_MAX];
    const char* loaded = BaselineLoadedName(file, path, sizeof(path));
    return dlopen(loaded != NULL ? loaded : file, RTLD_NOW | RTLD_LOCAL);
}

void* BaselineFind(const char* file) {
    char path[PATH_MAX];
    const char* loaded = BaselineLoadedName(file, path, sizeof(path));
    void* module;
    if (loaded == NULL) return NULL;
    module = dlopen(loaded, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (module != NULL) dlclose(module);
    return module;
}

void* BaselineSearchingFind(const char* file) {
    void* module = dlopen(file, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (module != NULL) dlclose(module);
    return module;
}

void BaselineRelease(void* module) { dlclose(module); }

void* BaselineLookup(void* module, const char* symbol) {
    void* address = dlsym(module, symbol);
    struct link_map* own = NULL;
    struct link_map* owner = NULL;
    Dl_info info;
    if (address == NULL) return NULL;
    if (dlinfo(module, RTLD_DI_LINKMAP, &own) != 0) return NULL;
    if (dladdr1(address, &info, (void**)&owner, RTLD_DL_LINKMAP) == 0) return NULL;
    return owner == own ? address : NULL;
}

int32_t BaselineOpen(const char* file) {
    return BaselineLoad(file) != NULL ? ZT_OK : ZT_OPEN_DRIVER_FAILED;
}

int32_t BaselineClose(const char* file) {
    void* module = BaselineFind(file);
    if (module != NULL) BaselineRelease(module);
    return ZT_OK;
}

static int32_t FindEntryWith(void* (*find)(const char*), const char* file, const char* symbol,
                             void** entry) {
    void* module = find(file);
    if (module == NULL) return ZT_OPEN_DRIVER_FAILED;
    *entry = BaselineLookup(module, symbol);
    return *entry != NULL ? ZT_OK : ZT_NOT_SUPPORT_INTERFACE;
}

int32_t BaselineFindEntry(const char* file, const char* symbol, void** entry) {
    return FindEntryWith(BaselineFind, file, symbol, entry);
}

int32_t BaselineSearchingFindEntry(const char* file, const char* symbol, void** entry) {
    return FindEntryWith(BaselineSearchingFind, file, symbol, entry);
}

/* A looked-up data address as the function it is. */
#define AS_FUNCTION(type, address) (*(type*)memcpy(&(type){0}, &(address), sizeof(type)))

typedef int32_t (*BlockFunction)(StaticMemLockBlock*);
typedef int32_t (*FillFunction)(uint32_t, uint32_t, uint32_t);
typedef int32_t (*CountFunction)(void);
typedef int32_t (*PointerFunction)(void*);
typedef int32_t (*WordsFunction)(uint32_t*, uint32_t*);
typedef int32_t (*SettingFunction)(uint32_t);

int32_t BaselineIfLoadedBlock(const char* file, const char* symbol, StaticMemLockBlock* block) {
    void* address = NULL;
    const int32_t status = BaselineFindEntry(file, symbol, &address);
    if (status != ZT_OK) return status;
    return AS_FUNCTION(BlockFunction, address)(block) != 0 ? ZT_OK : ZT_INTERNAL_ERROR;
}

int32_t BaselineIfLoadedLock(const char* file, const char* symbol, StaticMemLockBlock* block) {
    void* address = NULL;
    const int32_t status = BaselineFindEntry(file, symbol, &address);
    if (status != ZT_OK) return status;
    AS_FUNCTION(BlockFunction, address)(block);
    if (block->allocated == 0) return ZT_ALLOCATE_DEVICE_MEMORY_ERROR;
    return block->lockedAddress != NULL ? ZT_OK : ZT_LOCK_DEVICE_MEMORY_ERROR;
}

int32_t BaselineIfLoadedFill(const char* file, const char* symbol, uint32_t first,
                             uint32_t second, uint32_t value) {
    void* address = NULL;
    const int32_t status = BaselineFindEntry(file, symbol, &address);
    if (status != ZT_OK) return status;
    return AS_FUNCTION(FillFunction, address)(first, second, value) != 0 ? ZT_OK
                                                                         : ZT_INTERNAL_ERROR;
}

/* Load, lookup, call (the statement that uses `address`), release. */
#define TRANSIENT(file, symbol, call_with_address)                 \
    do {                                                           \
        void* module = BaselineLoad(file);                         \
        void* address;                                             \
        int32_t status = ZT_NOT_SUPPORT_INTERFACE;                 \
        if (module == NULL) return ZT_OPEN_DRIVER_FAILED;          \
        address = BaselineLookup(module, symbol);                  \
        if (address != NULL) status = (call_with_address);         \
        BaselineRelease(module);                                   \
        return status;                                             \
    } while (0)

int32_t BaselineTransientCount(const char* file, const char* symbol, int32_t* count) {
    *count = 0;
    TRANSIENT(file, symbol, (*count = AS_FUNCTION(CountFunction, address)(), ZT_OK));
}

int32_t BaselineTransientPointer(const char* file, const char* symbol, void* argument) {
    TRANSIENT(file, symbol,
              AS_FUNCTION(PointerFunction, address)(argument) != 0 ? ZT_OK : ZT_INTERNAL_ERROR);
}

int32_t BaselineTransientWords(const char* file, const char* symbol, uint32_t* word0,
                               uint32_t* word1) {
    TRANSIENT(file, symbol,
              AS_FUNCTION(WordsFunction, address)(word0, word1) != 0 ? ZT_OK
                                                                     : ZT_ALLOCATE_DEVICE_MEMORY_ERROR);
}

int32_t BaselineTransientSetting(const char* file, const char* symbol, uint32_t setting) {
    TRANSIENT(file, symbol,
              AS_FUNCTION(SettingFunction, address)(setting) != 0 ? ZT_OK : ZT_INTERNAL_ERROR);
}

const char* BaselineSlot(const char (*table)[100], int32_t status) {
    return table[status < 0 ? -(int64_t)status : status];
}

int32_t BaselineReadCount(const int32_t* count, int32_t* out) {
    *out = *count;
    return ZT_OK;
}

int32_t BaselineReadWords(const uint32_t* words, uint32_t* word0, uint32_t* word1) {
    *word0 = words[0];
    *word1 = words[1];
    return words[2] != 0 ? ZT_OK : ZT_ALLOCATE_DEVICE_MEMORY_ERROR;
}

int32_t BaselineEmptyLock(StaticMemLockBlock* block) {
    if (block->request != 0) return ZT_INTERNAL_ERROR;
    block->lockedAddress = NULL;
    block->lockExtra = NULL;
    return ZT_OK;
}

int32_t BaselineTypeFromIndex(const int32_t* counts, int32_t cardIndex, int32_t* cardType,
                              int32_t* indexInType) {
    int32_t* table = (int32_t*)malloc(5 * sizeof(int32_t));
    int32_t status = ZT_NO_CARD_FOUND;
    int32_t total = 0;
    int32_t type;
    if (table == NULL) return ZT_NOT_ENOUGH_SYSTEM_MEMORY;
    for (type = 0; type < 5; ++type) table[type] = counts[type];
    for (type = 0; type < 5; ++type) {
        total += table[type];
        if (cardIndex <= total) {
            *indexInType = cardIndex - (total - table[type]);
            *cardType = type;
            status = ZT_OK;
            break;
        }
    }
    free(table);
    return status;
}
