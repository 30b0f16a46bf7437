/* Reads the version resource back out of the ztdev.dll that this program loaded and checks it
 * against the project version the build passes in (EXPECTED_MAJOR, _MINOR, _PATCH, _STRING). */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ztdev.h"

/* Counts mismatches that let the run go on; main turns a non-zero count into exit code 1. Failures
   that leave nothing to read return 1 at once. */
static int failures = 0;

static void Check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

/* One value of the U.S. English, Unicode string table, or NULL. */
static const char* StringValue(void* info, const char* name) {
    char path[128];
    char* value = NULL;
    UINT length = 0;
    /* The block name joins language 0409 and code page 04B0, which is 1200 in decimal. The value
       found points into info, so it lives only until info is freed. */
    snprintf(path, sizeof(path), "\\StringFileInfo\\040904B0\\%s", name);
    if (!VerQueryValueA(info, path, (void**)&value, &length) || length == 0) return NULL;
    return value;
}

static void CheckString(void* info, const char* name, const char* expected) {
    const char* value = StringValue(info, name);
    /* The null test comes first, because strcmp may not be given a missing value. */
    if (value == NULL || strcmp(value, expected) != 0) {
        fprintf(stderr, "FAILED: %s is \"%s\", expected \"%s\"\n", name,
                value != NULL ? value : "(missing)", expected);
        ++failures;
    }
}

int main(void) {
    /* The import makes the loader map ztdev.dll; read the resource of exactly that file. */
    Check(strcmp(ZTDevGetErrorString(0), "ZT_OK") == 0, "the library answers");
    char dllPath[MAX_PATH];
    /* This looks up a module already in the process and loads nothing, so a copy of the DLL
       elsewhere on the search path cannot be picked up instead. */
    HMODULE dll = GetModuleHandleA("ztdev.dll");
    if (dll == NULL || GetModuleFileNameA(dll, dllPath, sizeof(dllPath)) == 0) {
        fprintf(stderr, "FAILED: ztdev.dll is not loaded\n");
        return 1;
    }

    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(dllPath, &ignored);
    if (size == 0) {
        fprintf(stderr, "FAILED: %s has no version resource\n", dllPath);
        return 1;
    }
    void* info = malloc(size);
    if (info == NULL || !GetFileVersionInfoA(dllPath, 0, size, info)) {
        fprintf(stderr, "FAILED: cannot read the version resource of %s\n", dllPath);
        return 1;
    }

    VS_FIXEDFILEINFO* fixed = NULL;
    UINT fixedLength = 0;
    /* The root path "\\" selects the fixed, binary part of the resource, again as a pointer into
       info. */
    if (!VerQueryValueA(info, "\\", (void**)&fixed, &fixedLength) ||
        fixedLength < sizeof(*fixed)) {
        fprintf(stderr, "FAILED: no fixed file information\n");
        return 1;
    }
    /* MAKELONG takes the low word first. Version 1.2.3 gives 0x00010002 here and 0x00030000 below,
       with the fourth version number 0. */
    const DWORD expectedMs = MAKELONG(EXPECTED_MINOR, EXPECTED_MAJOR);
    const DWORD expectedLs = MAKELONG(0, EXPECTED_PATCH);
    Check(fixed->dwSignature == VS_FFI_SIGNATURE, "fixed file information signature");
    Check(fixed->dwFileVersionMS == expectedMs && fixed->dwFileVersionLS == expectedLs,
          "FILEVERSION is the project version");
    Check(fixed->dwProductVersionMS == expectedMs && fixed->dwProductVersionLS == expectedLs,
          "PRODUCTVERSION is the project version");
    Check(fixed->dwFileType == VFT_DLL, "file type is DLL");

    CheckString(info, "FileVersion", EXPECTED_STRING);
    CheckString(info, "ProductVersion", EXPECTED_STRING);
    CheckString(info, "ProductName", "ztdev");
    CheckString(info, "OriginalFilename", "ztdev.dll");
    /* The wording is left open; only its presence is required. */
    Check(StringValue(info, "FileDescription") != NULL, "FileDescription is present");

    /* The header that applications compile against carries the same version. */
    Check(ZTDEV_VERSION_MAJOR == EXPECTED_MAJOR && ZTDEV_VERSION_MINOR == EXPECTED_MINOR &&
              ZTDEV_VERSION_PATCH == EXPECTED_PATCH &&
              strcmp(ZTDEV_VERSION_STRING, EXPECTED_STRING) == 0,
          "ZTDEV_VERSION_* macros are the project version");

    /* Must stay after the last StringValue call, whose results point into this buffer. */
    free(info);
    if (failures == 0) printf("ztdev.dll version resource: %s\n", EXPECTED_STRING);
    return failures == 0 ? 0 : 1;
}
