/* A typical run against ztdev: count the cards, open the first card's driver, find two of
 * its functions and call them, describe, lock, fill and unlock static memory, close.
 * The driver functions are those of the simulated card kit (sim/ztdev_sim_kit.h). */
#include <stdio.h>
#include <string.h>

#include "ztdev.h"
#include "ztdev_sim_kit.h"

/* Prints a failed step with its status name; nonzero when it failed. */
static int failed(const char* step, int32_t status) {
    if (status == ZT_OK) return 0;
    fprintf(stderr, "%s: %s (%d)\n", step, ZTDevGetErrorString(status), (int)status);
    return 1;
}

int main(void) {
    int32_t type, position, count, status;
    uint32_t word0 = 0, word1 = 0, version = 0;
    void* entry = NULL;
    ZtSimGetDriverVersionFn getVersion;
    ZtSimFillTestPatternFn fillPattern;
    uint8_t frame[48][64];
    unsigned long sum = 0;
    size_t i;
    StaticMemLockBlock block;

    for (type = 0; type < ZT_CARD_TYPE_COUNT; ++type) {
        if (failed("ZTDevGetCardNumber", ZTDevGetCardNumber(type, &count))) return 1;
        printf("type %d: %d card(s)\n", (int)type, (int)count);
    }
    /* Card index 1 is the first card of the first type that has cards. */
    if (failed("ZTDevGetTypeFromIndex", ZTDevGetTypeFromIndex(1, &type, &position))) return 1;
    printf("card 1: type %d, position %d\n", (int)type, (int)position);

    if (failed("ZTDevOpenDriver", ZTDevOpenDriver(type))) return 1;

    /* The type name in front ("ZT1AGetDriverVersion"), then behind ("FillTestPatternZT1A"). */
    if (failed("ZTDevGetFuncAddr", ZTDevGetFuncAddr(type, "GetDriverVersion", &entry, 1, 1))) {
        return 1;
    }
    memcpy(&getVersion, &entry, sizeof getVersion);
    if (failed("GetDriverVersion", getVersion(&version))) return 1;
    printf("driver version %u.%u\n", (unsigned)(version >> 16), (unsigned)(version & 0xFFFFu));

    if (failed("ZTDevGetFuncAddr", ZTDevGetFuncAddr(type, "FillTestPattern", &entry, 1, 0))) {
        return 1;
    }
    memcpy(&fillPattern, &entry, sizeof fillPattern);
    if (failed("FillTestPattern", fillPattern(position, &frame[0][0], 64, 48, 64))) return 1;
    for (i = 0; i < sizeof frame; ++i) sum += (&frame[0][0])[i];
    printf("test frame 64x48: pixel sum %lu\n", sum);

    status = ZTDevGetStaticMem(&word0, &word1);
    if (failed("ZTDevGetStaticMem", status)) return 1;
    printf("static memory: %u bytes\n", (unsigned)word0);

    /* The open driver keeps the memory service loaded, so lock, fill and unlock reach it. */
    memset(&block, 0, sizeof block);
    block.request = 4096;
    if (failed("ZTDevStaticMemLock", ZTDevStaticMemLock(&block))) return 1;
    if (failed("ZTDevFillStaticMem", ZTDevFillStaticMem(0, 4096, 0xA5))) return 1;
    printf("locked static memory, first byte after fill 0x%02X\n",
           (unsigned)((const uint8_t*)block.lockedAddress)[0]);
    if (failed("ZTDevStaticMemUnlock", ZTDevStaticMemUnlock(&block))) return 1;

    ZTDevCloseDriver(type);
    printf("done\n");
    return 0;
}
