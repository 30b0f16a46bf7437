/* An application built against an installed ztdev. It checks the version it was compiled
 * against and the library's answers, and works in one of two settings given as argument:
 *   none  no driver modules can be found: every type has 0 cards and opening fails with -6;
 *   kit   driver modules (the simulated card kit) can be found: there are cards, and each type
 *         that has some can be opened, its count function found through the library, closed. */
#include <stdio.h>
#include <string.h>

#include <ztdev.h>

static int failures = 0;

static void Expect(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

static void ExpectStatus(int32_t status, int32_t expected, const char* call) {
    if (status != expected) {
        fprintf(stderr, "FAILED: %s returned %d %s, expected %d %s\n", call, (int)status,
                ZTDevGetErrorString(status), (int)expected, ZTDevGetErrorString(expected));
        ++failures;
    }
}

typedef int32_t (*CountFunction)(void);

static void ExpectDriversUsable(const int32_t counts[ZT_CARD_TYPE_COUNT]) {
    for (int32_t type = 0; type < ZT_CARD_TYPE_COUNT; ++type) {
        if (counts[type] == 0) continue;
        ExpectStatus(ZTDevOpenDriver(type), ZT_OK, "ZTDevOpenDriver");
        void* entry = NULL;
        ExpectStatus(ZTDevGetFuncAddr(type, "GetCardNumber", &entry, 1, 1), ZT_OK,
                     "ZTDevGetFuncAddr(<type>GetCardNumber)");
        if (entry != NULL) {
            CountFunction count;
            memcpy(&count, &entry, sizeof(count));
            Expect(count() == counts[type], "the driver's count function answers the count");
        }
        ExpectStatus(ZTDevCloseDriver(type), ZT_OK, "ZTDevCloseDriver");
    }
}

int main(int argc, char** argv) {
    const int withKit = argc > 1 && strcmp(argv[1], "kit") == 0;

    printf("ztdev %s (%d.%d.%d)\n", ZTDEV_VERSION_STRING, ZTDEV_VERSION_MAJOR,
           ZTDEV_VERSION_MINOR, ZTDEV_VERSION_PATCH);
#ifdef EXPECTED_VERSION
    Expect(strcmp(ZTDEV_VERSION_STRING, EXPECTED_VERSION) == 0,
           "the installed header carries the project version");
#endif
    char composed[32];
    snprintf(composed, sizeof(composed), "%d.%d.%d", ZTDEV_VERSION_MAJOR, ZTDEV_VERSION_MINOR,
             ZTDEV_VERSION_PATCH);
    Expect(strcmp(composed, ZTDEV_VERSION_STRING) == 0, "version macros agree");

    Expect(strcmp(ZTDevGetErrorString(ZT_NO_CARD_FOUND), "ZT_NO_CARD_FOUND") == 0,
           "status names");
    Expect(strcmp(ZTDevGetErrorString(-31), "ZT_UNKNOWN_STATUS") == 0, "unknown status name");

    int32_t counts[ZT_CARD_TYPE_COUNT] = {0};
    int64_t total = 0;
    for (int32_t type = 0; type < ZT_CARD_TYPE_COUNT; ++type) {
        ExpectStatus(ZTDevGetCardNumber(type, &counts[type]), ZT_OK, "ZTDevGetCardNumber");
        total += counts[type];
    }
    int32_t unused = 0;
    ExpectStatus(ZTDevGetCardNumber(ZT_CARD_TYPE_COUNT, &unused), ZT_PARAMETER_OUT_OF_BOUND,
                 "ZTDevGetCardNumber(5)");

    const int32_t opened = ZTDevOpenDriver(ZT_CARD_TYPE_ZT1A);
    if (opened == ZT_OK) ZTDevCloseDriver(ZT_CARD_TYPE_ZT1A);
    printf("cards: %lld; ZTDevOpenDriver(0): %d %s\n", (long long)total, (int)opened,
           ZTDevGetErrorString(opened));

    int32_t type = -1;
    int32_t position = -1;
    const int32_t found = ZTDevGetTypeFromIndex(1, &type, &position);
    if (withKit) {
        Expect(total > 0, "the kit's driver modules report cards");
        ExpectStatus(found, ZT_OK, "ZTDevGetTypeFromIndex(1)");
        Expect(found != ZT_OK || (position == 1 && counts[type] > 0),
               "card 1 is the first card of a type that has cards");
        ExpectDriversUsable(counts);
    } else {
        Expect(total == 0, "no driver modules, no cards");
        ExpectStatus(opened, ZT_OPEN_DRIVER_FAILED, "ZTDevOpenDriver(0)");
        ExpectStatus(found, ZT_NO_CARD_FOUND, "ZTDevGetTypeFromIndex(1)");
        Expect(type == -1 && position == -1, "outputs unchanged on ZT_NO_CARD_FOUND");
    }

    if (failures == 0) printf("consumer: all checks passed (%s)\n", withKit ? "kit" : "none");
    return failures == 0 ? 0 : 1;
}
