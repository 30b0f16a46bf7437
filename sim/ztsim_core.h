/* Internal interface of the simulator's core module: configuration from the environment and
 * the memory service's state, which outlives the service's own unloads. */
#ifndef ZTSIM_CORE_H
#define ZTSIM_CORE_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  define ZTSIM_EXPORT __declspec(dllexport)
#  if defined(ZTSIM_BUILDING_CORE)
#    define ZTSIM_CORE_API __declspec(dllexport)
#  else
#    define ZTSIM_CORE_API __declspec(dllimport)
#  endif
#else
#  define ZTSIM_EXPORT __attribute__((visibility("default")))
#  define ZTSIM_CORE_API __attribute__((visibility("default")))
#endif

#define ZTSIM_TYPE_COUNT 5

/* The memory service's state. Zero until the service first uses it. */
typedef struct ZtSimServiceState {
    int       initialised;
    uint8_t*  region;      /* static region, NULL when its size is 0 */
    uint32_t  regionSize;
    uint32_t  changes;     /* successful RvxSetStaticMem calls */
    uint32_t  locks;       /* locks not yet unlocked */
    void**    blocks;      /* live dynamic blocks */
    size_t    blockCount;
    size_t    blockCapacity;
} ZtSimServiceState;

/* Card count of a type from ZTSIM_CARDS (default when unset or bad). */
ZTSIM_CORE_API int32_t ztsim_card_count(int cardType);

/* Nonzero when ZTSIM_FAIL names `function`. */
ZTSIM_CORE_API int ztsim_should_fail(const char* function);

/* Initial static region size from ZTSIM_STATIC_SIZE (default when unset or bad). */
ZTSIM_CORE_API uint32_t ztsim_static_size_setting(void);

/* The service's state, one per process. */
ZTSIM_CORE_API ZtSimServiceState* ztsim_service_state(void);

#endif /* ZTSIM_CORE_H */
