/*
 * The objects of the library guard's agreement test, one source built several ways:
 *   GUARD_DEPENDENCY  the library that is damaged or not (data fills its later segments, so
 *                     that a copy cut short lacks them)
 *   GUARD_MIDDLE      a library that needs it
 *   GUARD_MIDDLE_ALONE  a library of the middle one's name that needs nothing
 *   otherwise         a module that needs one of them (GUARD_NEEDS_MIDDLE: the middle one)
 */
#if defined(GUARD_DEPENDENCY)
int ZtguardTable[16384] = {1};
int ZtguardDependency(void) { return ZtguardTable[0]; }
#elif defined(GUARD_MIDDLE_ALONE)
int ZtguardMiddle(void) { return 2; }
#elif defined(GUARD_MIDDLE)
int ZtguardDependency(void);
int ZtguardMiddle(void) { return ZtguardDependency() + 1; }
#elif defined(GUARD_NEEDS_MIDDLE)
int ZtguardMiddle(void);
int ZtguardAnswer(void) { return ZtguardMiddle(); }
#else
int ZtguardDependency(void);
int ZtguardAnswer(void) { return ZtguardDependency(); }
#endif
