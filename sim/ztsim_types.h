/* The card types as the simulator knows them, in the order of ztdev's card-type table. */
#ifndef ZTSIM_TYPES_H
#define ZTSIM_TYPES_H

static const char* const ztsim_type_names[5] = {"ZT1A", "ZT2A", "ZT2B", "MQ505", "MQ5Box"};
static const char* const ztsim_module_names[5] = {"ZT1Ad32.dll", "ZT2Ad32.dll", "ZT2Bd32.dll",
                                                  "MQ505d32.dll", "MQ5Box.dll"};

#endif /* ZTSIM_TYPES_H */
