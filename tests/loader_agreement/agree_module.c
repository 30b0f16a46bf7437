/*
 * The module the loader search agreement test places under a driver's file name: a plain
 * shared object, built twice: on its own, and linked against a library that is never on the
 * search path (AGREE_NEEDS_ABSENT).
 */
#ifdef AGREE_NEEDS_ABSENT
int ZtagreeAbsent(void);
int ZtagreeAnswer(void) { return ZtagreeAbsent(); }
#else
/* Data that fills the module's later segments, so that a copy cut short lacks them. */
int ZtagreeTable[4096] = {1};
int ZtagreeAnswer(void) { return ZtagreeTable[0]; }
#endif
