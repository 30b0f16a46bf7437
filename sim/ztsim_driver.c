/* A simulated driver module. Built once per card type with ZTSIM_TYPE (the type name as a
 * token, e.g. ZT1A) and ZTSIM_TYPE_INDEX (its row, 0..4) defined; the exported names carry
 * the type name as ztdev_sim_kit.h describes. */
#include <stddef.h>
#include <string.h>

#include "ztdev.h"
#include "ztdev_sim_kit.h"
#include "ztsim_core.h"
#include "ztsim_service.h"
#include "ztsim_types.h"

#if !defined(ZTSIM_TYPE) || !defined(ZTSIM_TYPE_INDEX)
#  error "ZTSIM_TYPE and ZTSIM_TYPE_INDEX must be defined"
#endif

#define ZTSIM_JOIN2(a, b) a##b
#define ZTSIM_JOIN(a, b) ZTSIM_JOIN2(a, b)
#define ZTSIM_TEXT2(a) #a
#define ZTSIM_TEXT(a) ZTSIM_TEXT2(a)

#define GET_CARD_NUMBER ZTSIM_JOIN(ZTSIM_TYPE, GetCardNumber)
#define GET_DRIVER_VERSION ZTSIM_JOIN(ZTSIM_TYPE, GetDriverVersion)
#define FILL_TEST_PATTERN ZTSIM_JOIN(FillTestPattern, ZTSIM_TYPE)

ZTSIM_EXPORT int32_t GET_CARD_NUMBER(void);
ZTSIM_EXPORT int32_t GET_DRIVER_VERSION(uint32_t* version);
ZTSIM_EXPORT int32_t FILL_TEST_PATTERN(int32_t position, uint8_t* buffer, uint32_t width,
                                       uint32_t height, uint32_t stride);
ZTSIM_EXPORT int32_t GetDriverInfo(ZtSimDriverInfo* info);

ZTSIM_EXPORT int32_t GET_CARD_NUMBER(void) { return ztsim_card_count(ZTSIM_TYPE_INDEX); }

ZTSIM_EXPORT int32_t GET_DRIVER_VERSION(uint32_t* version) {
    if (ztsim_should_fail(ZTSIM_TEXT(GET_DRIVER_VERSION))) return ZT_HW_INIT_ERROR;
    if (version == NULL) return ZT_PARAMETER_INVALID;
    *version = ZTSIM_DRIVER_VERSION;
    return ZT_OK;
}

ZTSIM_EXPORT int32_t FILL_TEST_PATTERN(int32_t position, uint8_t* buffer, uint32_t width,
                                       uint32_t height, uint32_t stride) {
    uint32_t x, y;
    if (ztsim_should_fail(ZTSIM_TEXT(FILL_TEST_PATTERN))) return ZT_HW_INIT_ERROR;
    if (buffer == NULL || stride < width) return ZT_PARAMETER_INVALID;
    if (position < 1 || position > ztsim_card_count(ZTSIM_TYPE_INDEX)) {
        return ZT_CARD_HANDLE_INVALID;
    }
    for (y = 0; y < height; ++y) {
        uint8_t* row = buffer + (size_t)y * stride;
        const uint32_t base = y + 16u * (uint32_t)position + 64u * ZTSIM_TYPE_INDEX;
        for (x = 0; x < width; ++x) row[x] = (uint8_t)(x + base);
    }
    return ZT_OK;
}

ZTSIM_EXPORT int32_t GetDriverInfo(ZtSimDriverInfo* info) {
    uint32_t bytes = 0, changes = 0;
    if (ztsim_should_fail("GetDriverInfo")) return ZT_HW_INIT_ERROR;
    if (info == NULL) return ZT_PARAMETER_INVALID;
    memset(info, 0, sizeof *info);
    info->cardType = ZTSIM_TYPE_INDEX;
    info->cardCount = ztsim_card_count(ZTSIM_TYPE_INDEX);
    info->version = ZTSIM_DRIVER_VERSION;
    /* A real use of the memory service: it is what keeps the service loaded while the
     * driver is. */
    if (RvxGetStaticMem(&bytes, &changes) != 0) info->staticMemBytes = bytes;
    strncpy(info->typeName, ztsim_type_names[ZTSIM_TYPE_INDEX], sizeof info->typeName - 1);
    strncpy(info->moduleName, ztsim_module_names[ZTSIM_TYPE_INDEX], sizeof info->moduleName - 1);
    return ZT_OK;
}
