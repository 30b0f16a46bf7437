/* A module that has nothing to do with ztdev or the kit, loaded and unloaded in a loop beside
 * the library's own loads. */
#if defined(_WIN32)
#  define UNRELATED_EXPORT __declspec(dllexport)
#else
#  define UNRELATED_EXPORT __attribute__((visibility("default")))
#endif

UNRELATED_EXPORT int StressUnrelatedAnswer(void);
UNRELATED_EXPORT int StressUnrelatedAnswer(void) { return 42; }
