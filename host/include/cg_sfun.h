/*
 * cg_sfun.h: the code-generation counterpart of simulink.c.
 *
 * Stand-in for the platform's file of the same name. In a build for generated code the
 * target's own scheduler calls the block's methods; this file lists them for that scheduler in
 * the same table simulink.c hands to the simulation host, so that a block source also compiles
 * cleanly outside a simulation module.
 */
#ifndef CG_SFUN_H
#define CG_SFUN_H

static void ssFrameNoZeroCrossings(SimStruct *S) { UNUSED_ARG(S); }
static void ssFrameNoTimeOfNextVarHit(SimStruct *S) { UNUSED_ARG(S); }

#ifdef __cplusplus
[[maybe_unused]]
#endif
static const ssMethodTable cgSfunMethods = {
    SS_METHOD_TABLE_VERSION,
    "",
    S_FUNCTION_LEVEL,
#include "ss_method_slots.h"
    0u,
    NULL,
};

#endif /* CG_SFUN_H */
