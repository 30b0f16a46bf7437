/* The header checks' entry points: each returns 1 when every declaration of ztdev.h was seen
 * with its expected type and value. */
#ifndef ZTDEV_HEADER_USE_H
#define ZTDEV_HEADER_USE_H

#ifdef __cplusplus
extern "C" {
#endif

int ztdev_header_use_c99(void);
int ztdev_header_use_cxx(void);

#ifdef __cplusplus
}
#endif

#endif
