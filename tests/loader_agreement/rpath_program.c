/* A program linked with DT_RPATH (the older tag, which the loader also applies to what the
 * program's libraries dlopen): its first call makes the library look for every driver, none
 * of which is installed, so the trace lists the places searched for each. */
#include <stdio.h>

#include "ztdev.h"

int main(void) {
    int32_t count = -1;
    const int32_t status = ZTDevGetCardNumber(1, &count);
    printf("status %d count %d\n", (int)status, (int)count);
    return 0;
}
