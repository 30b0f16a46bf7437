/* One of the unrelated objects that the objects benchmark loads before the kit: a few exports
 * and a SONAME of its own, like any plug-in of an application. */
#include <string.h>

int ZtbenchObjectWork(const char* text) { return (int)strlen(text); }
int ZtbenchObjectOther(int value) { return value * 3; }
