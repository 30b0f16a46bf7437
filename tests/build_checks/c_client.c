/*
 * A C99 program on the shipped library: links every function of ztdev.h and calls a few. Runs
 * with no driver or memory service on the search path. Exit status 0 when all went as
 * documented; otherwise each failed check is named on standard error.
 */
#include <stdio.h>
#include <string.h>

#include "header_use.h"
#include "ztdev.h"

static int failures = 0;

static void Check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
}

int main(void) {
    int32_t count = -1;
    int32_t type = -1;
    int32_t index = -1;
    void* entry = &count;
    StaticMemLockBlock block;

    Check(ztdev_header_use_c99(), "every declaration has its expected type and value");
    Check(strcmp(ZTDevGetErrorString(ZT_NO_CARD_FOUND), "ZT_NO_CARD_FOUND") == 0, "name of -8");
    Check(strcmp(ZTDevGetErrorString(8), "ZT_NO_CARD_FOUND") == 0, "name of 8");
    Check(ZTDevGetCardNumber(ZT_CARD_TYPE_ZT2B, &count) == ZT_OK && count == 0,
          "no driver: no cards");
    Check(ZTDevGetCardNumber(ZT_CARD_TYPE_COUNT, &count) == ZT_PARAMETER_OUT_OF_BOUND,
          "card type out of range");
    Check(ZTDevGetTypeFromIndex(1, &type, &index) == ZT_NO_CARD_FOUND, "no card 1");
    Check(ZTDevGetFuncAddr(ZT_CARD_TYPE_ZT1A, "Identify", &entry, 1, 1) == ZT_OPEN_DRIVER_FAILED &&
              entry == (void*)&count,
          "lookup in a driver that is not open");

    memset(&block, 0x11, sizeof block);
    block.request = 0;
    Check(ZTDevStaticMemLock(&block) == ZT_OK && block.lockedAddress == NULL &&
              block.lockExtra == NULL && block.allocated == 0x11111111u,
          "empty lock request");
    Check(ZTDevStaticMemLock(NULL) == ZT_PARAMETER_INVALID, "null lock block");

    return failures == 0 ? 0 : 1;
}
