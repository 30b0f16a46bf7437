/* A loaded object for the walk's tests: its identity, and a reference to the C library, so
 * that a plain dlsym through it also reaches libc's exports. The host object calls its
 * dependency, which every other object exports itself. */
#include <string.h>

int WalkIdentify(void) { return WALK_IDENTITY; }

size_t (*WalkUsesLibc(void))(const char*) { return &strlen; }

#ifdef WALK_CALLS_DEPENDENCY
int WalkDependencyIdentify(void);
int WalkCallDependency(void) { return WalkDependencyIdentify(); }
#else
int WalkDependencyIdentify(void) { return WALK_IDENTITY; }
#endif
