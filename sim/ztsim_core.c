/* The simulator's core module: reads the kit's configuration from the environment, reports
 * bad values once, and holds the memory service's state. It stays loaded for the rest of the
 * process once loaded (linked "-z nodelete" on ELF, pinned on Windows), so that state lives
 * on while ztdev loads and unloads the service around each call. */
#define ZTSIM_BUILDING_CORE
#include "ztsim_core.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ztdev_sim_kit.h"
#include "ztsim_types.h"

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#endif

#define VALUE_CAPACITY 512

/* Keeps the module mapped after its last FreeLibrary. ELF builds get the same from the link. */
static void pin_module(void) {
#if defined(_WIN32)
    static int pinned = 0;
    HMODULE self = NULL;
    if (pinned) return;
    pinned = GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                    GET_MODULE_HANDLE_EX_FLAG_PIN,
                                (LPCSTR)&pinned, &self) != 0;
#endif
}

/* Copies the variable into `value`. Returns 0 when unset or empty, -1 when too long, else 1.
 * Windows reads the process environment itself, so that SetEnvironmentVariableA counts. */
static int read_variable(const char* name, char value[VALUE_CAPACITY]) {
#if defined(_WIN32)
    DWORD length = GetEnvironmentVariableA(name, value, VALUE_CAPACITY);
    if (length == 0) return 0;
    if (length >= VALUE_CAPACITY) return -1;
#else
    const char* text = getenv(name);
    size_t length;
    if (text == NULL || text[0] == '\0') return 0;
    length = strlen(text);
    if (length >= VALUE_CAPACITY) return -1;
    memcpy(value, text, length + 1);
#endif
    return value[0] != '\0' ? 1 : 0;
}

/* Remembers the last value checked for one variable, so that a bad value is reported once. */
typedef struct Checked {
    int  any;
    char value[VALUE_CAPACITY];
} Checked;

static int first_check(Checked* checked, const char* value) {
    if (checked->any && strcmp(checked->value, value) == 0) return 0;
    checked->any = 1;
    snprintf(checked->value, sizeof checked->value, "%s", value);
    return 1;
}

static void report(const char* message) {
    fprintf(stderr, "ztsim: %s\n", message);
    fflush(stderr);
}

static int is_space(char c) { return c == ' ' || c == '\t'; }

/* Parses one whole number 0..limit at *text, with blanks around it; advances past it. */
static int parse_number(const char** text, uint64_t limit, uint64_t* result) {
    const char* p = *text;
    uint64_t value = 0;
    int digits = 0;
    while (is_space(*p)) ++p;
    while (*p >= '0' && *p <= '9') {
        value = value * 10u + (uint64_t)(*p - '0');
        if (value > limit) return 0;
        ++p;
        ++digits;
    }
    while (is_space(*p)) ++p;
    *text = p;
    *result = value;
    return digits > 0;
}

/* Five counts separated by commas; 0 on any other text. */
static int parse_cards(const char* text, int32_t counts[ZTSIM_TYPE_COUNT]) {
    int type;
    for (type = 0; type < ZTSIM_TYPE_COUNT; ++type) {
        uint64_t value;
        if (!parse_number(&text, ZTSIM_MAX_CARDS, &value)) return 0;
        counts[type] = (int32_t)value;
        if (type + 1 < ZTSIM_TYPE_COUNT && *text++ != ',') return 0;
    }
    return *text == '\0';
}

ZTSIM_CORE_API int32_t ztsim_card_count(int cardType) {
    static Checked checked;
    char value[VALUE_CAPACITY];
    int32_t counts[ZTSIM_TYPE_COUNT];
    int found;
    pin_module();
    if (cardType < 0 || cardType >= ZTSIM_TYPE_COUNT) return 0;
    found = read_variable("ZTSIM_CARDS", value);
    if (found == 0 || (found == 1 && parse_cards(value, counts))) {
        if (found == 0) parse_cards(ZTSIM_DEFAULT_CARDS, counts);
        return counts[cardType];
    }
    if (first_check(&checked, found < 0 ? "(too long)" : value)) {
        char message[VALUE_CAPACITY + 200];
        snprintf(message, sizeof message,
                 "ZTSIM_CARDS=\"%s\" is not five card counts 0..%d separated by commas "
                 "(e.g. 2,3,0,0,0); using %s",
                 found < 0 ? "(too long)" : value, ZTSIM_MAX_CARDS, ZTSIM_DEFAULT_CARDS);
        report(message);
    }
    parse_cards(ZTSIM_DEFAULT_CARDS, counts);
    return counts[cardType];
}

static const char* const failable_functions[] = {
    "RvxDynamicMemAlloc", "RvxDynamicMemFree", "RvxGetStaticMem",  "RvxSetStaticMem",
    "RvxStaticMemLock",   "RvxStaticMemUnlock", "RvxFillStaticMem", "GetDriverInfo"};

/* 1: a function that can be made to fail; 2: a count function; 0: not simulated. */
static int classify(const char* name, size_t length) {
    char buffer[64];
    size_t i;
    int type;
    if (length >= sizeof buffer) return 0;
    memcpy(buffer, name, length);
    buffer[length] = '\0';
    for (i = 0; i < sizeof failable_functions / sizeof failable_functions[0]; ++i) {
        if (strcmp(buffer, failable_functions[i]) == 0) return 1;
    }
    for (type = 0; type < ZTSIM_TYPE_COUNT; ++type) {
        char candidate[64];
        snprintf(candidate, sizeof candidate, "%sGetDriverVersion", ztsim_type_names[type]);
        if (strcmp(buffer, candidate) == 0) return 1;
        snprintf(candidate, sizeof candidate, "FillTestPattern%s", ztsim_type_names[type]);
        if (strcmp(buffer, candidate) == 0) return 1;
        snprintf(candidate, sizeof candidate, "%sGetCardNumber", ztsim_type_names[type]);
        if (strcmp(buffer, candidate) == 0) return 2;
    }
    return 0;
}

/* Walks the comma-separated names; reports names that cannot fail when `check` is set. */
static int list_names(const char* list, const char* function, int check) {
    int named = 0;
    const char* p = list;
    while (*p != '\0') {
        const char* start;
        const char* end;
        while (is_space(*p) || *p == ',') ++p;
        start = p;
        while (*p != '\0' && *p != ',') ++p;
        end = p;
        while (end > start && is_space(end[-1])) --end;
        if (end == start) continue;
        if (function != NULL && strlen(function) == (size_t)(end - start) &&
            memcmp(function, start, (size_t)(end - start)) == 0) {
            named = 1;
        }
        if (check) {
            const int kind = classify(start, (size_t)(end - start));
            if (kind != 1) {
                char message[200];
                snprintf(message, sizeof message, "ZTSIM_FAIL: \"%.*s\" %s; ignored",
                         (int)(end - start > 64 ? 64 : end - start), start,
                         kind == 2 ? "cannot fail (set its count with ZTSIM_CARDS)"
                                   : "is not a simulated function");
                report(message);
            }
        }
    }
    return named;
}

ZTSIM_CORE_API int ztsim_should_fail(const char* function) {
    static Checked checked;
    char value[VALUE_CAPACITY];
    int found;
    pin_module();
    found = read_variable("ZTSIM_FAIL", value);
    if (found == 0) return 0;
    if (found < 0) {
        if (first_check(&checked, "(too long)")) {
            report("ZTSIM_FAIL is longer than 511 characters; ignored");
        }
        return 0;
    }
    if (classify(function, strlen(function)) != 1) return 0;
    return list_names(value, function, first_check(&checked, value));
}

/* Bytes, optionally with the suffix K or M; 0 on any other text or above the limit. */
static int parse_size(const char* text, uint32_t* bytes) {
    uint64_t value;
    uint64_t unit = 1;
    if (!parse_number(&text, ZTSIM_MAX_BYTES, &value)) return 0;
    if (*text == 'K' || *text == 'k') {
        unit = 1024u;
        ++text;
    } else if (*text == 'M' || *text == 'm') {
        unit = 1024u * 1024u;
        ++text;
    }
    while (is_space(*text)) ++text;
    if (*text != '\0' || value * unit > ZTSIM_MAX_BYTES) return 0;
    *bytes = (uint32_t)(value * unit);
    return 1;
}

ZTSIM_CORE_API uint32_t ztsim_static_size_setting(void) {
    char value[VALUE_CAPACITY];
    uint32_t bytes = ZTSIM_DEFAULT_STATIC_SIZE;
    int found;
    pin_module();
    found = read_variable("ZTSIM_STATIC_SIZE", value);
    if (found == 0 || (found == 1 && parse_size(value, &bytes))) return bytes;
    {
        char message[VALUE_CAPACITY + 200];
        snprintf(message, sizeof message,
                 "ZTSIM_STATIC_SIZE=\"%s\" is not a size of 0..%u bytes (e.g. 4194304, 512K or "
                 "4M); using 4M",
                 found < 0 ? "(too long)" : value, ZTSIM_MAX_BYTES);
        report(message);
    }
    return ZTSIM_DEFAULT_STATIC_SIZE;
}

ZTSIM_CORE_API ZtSimServiceState* ztsim_service_state(void) {
    static ZtSimServiceState state;
    pin_module();
    return &state;
}
