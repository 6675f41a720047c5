/*
 * cg_sfun.h: the code-generation counterpart of simulink.c.
 *
 * Stand-in for the platform's file of the same name. In a build for generated code the
 * target's own scheduler calls the block's methods; this file only marks the methods as used
 * so that a block source compiles cleanly outside a simulation module.
 */
#ifndef CG_SFUN_H
#define CG_SFUN_H

static void (*const cgSfunMethods[])(SimStruct *) = {
    mdlInitializeSizes,
    mdlInitializeSampleTimes,
    mdlTerminate,
};
static void (*const cgSfunOutputs)(SimStruct *, int_T) = mdlOutputs;

#endif /* CG_SFUN_H */
