/* An MSVC-ABI application (clang in cl mode, lld-link) linked against the installed ztdev.lib
 * and run against the simulated card kit. Compiled as C and as C++, with every calling
 * convention option, it checks real answers: the card counts set through ZTSIM_CARDS (given to
 * it also as EXPECTED_CARDS), the card-index mapping, a driver function found with
 * ZTDevGetFuncAddr and called, and a static-memory lock, fill and unlock.
 *
 * No C runtime exists here: the program takes its own entry point and prints through
 * kernel32, declared by hand. It compiles with /GS- /Zl and calls no CRT function (no large
 * aggregate initialisers, which could become memset calls). */
#include <ztdev.h>
#include <ztdev_sim_kit.h>

#ifndef EXPECTED_CARDS
#  error "EXPECTED_CARDS (five counts, e.g. 2,3,0,1,0) must be defined"
#endif

#ifdef __cplusplus
extern "C" {
#endif
/* kernel32, with the one x64 convention spelled out, so /Gv does not change these either. */
__declspec(dllimport) void* __cdecl GetStdHandle(uint32_t which);
__declspec(dllimport) int __cdecl WriteFile(void* file, const void* data, uint32_t size,
                                            uint32_t* written, void* overlapped);
__declspec(dllimport) void __cdecl ExitProcess(uint32_t code);
#ifdef __cplusplus
}
#endif

#define STD_OUTPUT_HANDLE ((uint32_t)-11)

/* The simulated driver functions, as ztdev_sim_kit.h describes them, with the convention explicit. */
typedef int32_t(ZTDEV_CALL* DriverVersionFn)(uint32_t* version);
typedef int32_t(ZTDEV_CALL* TestPatternFn)(int32_t position, uint8_t* buffer, uint32_t width,
                                           uint32_t height, uint32_t stride);

static int failures;

static void Write(const char* text) {
    uint32_t length = 0;
    uint32_t written = 0;
    while (text[length] != '\0') ++length;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, length, &written, 0);
}

static void WriteNumber(int64_t value) {
    char digits[24];
    int at = (int)sizeof digits - 1;
    uint64_t magnitude = value < 0 ? (uint64_t)0 - (uint64_t)value : (uint64_t)value;
    digits[at] = '\0';
    do {
        digits[--at] = (char)('0' + magnitude % 10u);
        magnitude /= 10u;
    } while (magnitude != 0);
    if (value < 0) digits[--at] = '-';
    Write(digits + at);
}

static int SameText(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) ++a, ++b;
    return *a == *b;
}

static void Check(int ok, const char* what) {
    if (ok) return;
    Write("FAILED: ");
    Write(what);
    Write("\r\n");
    ++failures;
}

static void CheckStatus(int32_t status, int32_t expected, const char* call) {
    if (status == expected) return;
    Write("FAILED: ");
    Write(call);
    Write(" returned ");
    WriteNumber(status);
    Write(" ");
    Write(ZTDevGetErrorString(status));
    Write(", expected ");
    WriteNumber(expected);
    Write("\r\n");
    ++failures;
}

static const int32_t kExpectedCards[ZT_CARD_TYPE_COUNT] = {EXPECTED_CARDS};

/* Counts per type and the mapping of every card index, and one past the last. */
static void CheckInventory(void) {
    int32_t type;
    int32_t index = 1;
    for (type = 0; type < ZT_CARD_TYPE_COUNT; ++type) {
        int32_t count = -1;
        int32_t position;
        CheckStatus(ZTDevGetCardNumber(type, &count), ZT_OK, "ZTDevGetCardNumber");
        Check(count == kExpectedCards[type], "the count of a type is the one ZTSIM_CARDS sets");
        for (position = 1; position <= kExpectedCards[type]; ++position, ++index) {
            int32_t foundType = -1;
            int32_t foundPosition = -1;
            CheckStatus(ZTDevGetTypeFromIndex(index, &foundType, &foundPosition), ZT_OK,
                        "ZTDevGetTypeFromIndex");
            Check(foundType == type && foundPosition == position,
                  "a card index maps to its type and position");
        }
    }
    {
        int32_t foundType = -1;
        int32_t foundPosition = -1;
        CheckStatus(ZTDevGetTypeFromIndex(index, &foundType, &foundPosition), ZT_NO_CARD_FOUND,
                    "ZTDevGetTypeFromIndex(past the last card)");
        Check(foundType == -1 && foundPosition == -1, "outputs unchanged past the last card");
    }
    Write("cards: ");
    WriteNumber(index - 1);
    Write("\r\n");
}

/* Driver functions of an opened type, found both ways round and called. */
static void CheckDriverFunctions(int32_t type, int32_t position) {
    void* entry = 0;
    uint32_t version = 0;
    uint8_t frame[4][8];
    uint32_t x, y;
    int patternOk = 1;

    CheckStatus(ZTDevGetFuncAddr(type, "GetDriverVersion", &entry, 1, 1), ZT_OK,
                "ZTDevGetFuncAddr(<type>GetDriverVersion)");
    if (entry != 0) {
        CheckStatus(((DriverVersionFn)entry)(&version), ZT_OK, "<type>GetDriverVersion");
        Check(version == ZTSIM_DRIVER_VERSION, "the driver reports its version");
    }
    entry = 0;
    CheckStatus(ZTDevGetFuncAddr(type, "FillTestPattern", &entry, 1, 0), ZT_OK,
                "ZTDevGetFuncAddr(FillTestPattern<type>)");
    if (entry != 0) {
        CheckStatus(((TestPatternFn)entry)(position, &frame[0][0], 8, 4, 8), ZT_OK,
                    "FillTestPattern<type>");
        for (y = 0; y < 4; ++y) {
            for (x = 0; x < 8; ++x) {
                const uint32_t expected = (x + y + 16u * (uint32_t)position + 64u * (uint32_t)type);
                patternOk = patternOk && frame[y][x] == (uint8_t)expected;
            }
        }
        Check(patternOk, "the test pattern has the documented pixels");
    }
    entry = &version;
    CheckStatus(ZTDevGetFuncAddr(type, "NoSuchFunction", &entry, 0, 0), ZT_NOT_SUPPORT_INTERFACE,
                "ZTDevGetFuncAddr(NoSuchFunction)");
    Check(entry == 0, "a missing function gives a null entry");
}

/* Lock, fill and unlock while the open driver holds the memory service. */
static void CheckStaticMemory(void) {
    StaticMemLockBlock block;
    uint32_t word0 = 0;
    uint32_t word1 = 0;
    uint32_t i;
    int filled = 1;

    CheckStatus(ZTDevGetStaticMem(&word0, &word1), ZT_OK, "ZTDevGetStaticMem");
    Check(word0 == ZTSIM_DEFAULT_STATIC_SIZE, "the static region has the kit's default size");

    block.reserved0 = 0;
    block.request = 4096;
    block.lockedAddress = 0;
    block.reserved16 = 0;
    block.allocated = 0;
    block.reserved28 = 0;
    block.lockExtra = &block;
    CheckStatus(ZTDevStaticMemLock(&block), ZT_OK, "ZTDevStaticMemLock");
    Check(block.lockedAddress != 0, "a lock gives the region's address");
    Check(block.allocated == ZTSIM_DEFAULT_STATIC_SIZE, "a lock reports the region's size");
    if (block.lockedAddress == 0) return;

    CheckStatus(ZTDevFillStaticMem(16, 32, 0xAB), ZT_OK, "ZTDevFillStaticMem(16, 32, 0xAB)");
    for (i = 0; i < 64; ++i) {
        const uint8_t expected = (uint8_t)(i >= 16 && i < 48 ? 0xAB : 0);
        filled = filled && ((const uint8_t*)block.lockedAddress)[i] == expected;
    }
    Check(filled, "the fill wrote exactly the range it was given");
    CheckStatus(ZTDevFillStaticMem(ZTSIM_DEFAULT_STATIC_SIZE, 1, 0), ZT_INTERNAL_ERROR,
                "ZTDevFillStaticMem(past the region)");

    CheckStatus(ZTDevStaticMemUnlock(&block), ZT_OK, "ZTDevStaticMemUnlock");
    Check(block.lockedAddress == 0, "the unlock releases the address");
}

#ifdef __cplusplus
extern "C"
#endif
    void ZTDEV_CALL ConsumerMain(void) {
    int32_t type = 0;
    int32_t position;
    int32_t t;

    Check(SameText(ZTDevGetErrorString(ZT_NO_CARD_FOUND), "ZT_NO_CARD_FOUND"), "status names");
    Check(SameText(ZTDevGetErrorString(-31), "ZT_UNKNOWN_STATUS"), "unknown status name");
    CheckStatus(ZTDevFillStaticMem(0, 0, 0), ZT_OPEN_DRIVER_FAILED,
                "ZTDevFillStaticMem(no driver open)");

    CheckInventory();

    /* The last type that has cards, at its last position. */
    for (t = 0; t < ZT_CARD_TYPE_COUNT; ++t) {
        if (kExpectedCards[t] > 0) type = t;
    }
    position = kExpectedCards[type];
    CheckStatus(ZTDevOpenDriver(type), ZT_OK, "ZTDevOpenDriver");
    CheckDriverFunctions(type, position);
    CheckStaticMemory();
    CheckStatus(ZTDevCloseDriver(type), ZT_OK, "ZTDevCloseDriver");
    CheckStatus(ZTDevFillStaticMem(0, 0, 0), ZT_OPEN_DRIVER_FAILED,
                "ZTDevFillStaticMem(driver closed)");

    Write(failures == 0 ? "msvc consumer: all checks passed\r\n" : "msvc consumer: FAILED\r\n");
    ExitProcess(failures == 0 ? 0u : 1u);
}
