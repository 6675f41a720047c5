/*
 * cg_sfun.h: the code-generation counterpart of simulink.c.
 *
 * Stand-in for the platform's file of the same name. In a build for generated code the
 * target's own scheduler calls the block's methods; this file lists them for that scheduler,
 * so that a block source also compiles cleanly outside a simulation module.
 */
#ifndef CG_SFUN_H
#define CG_SFUN_H

typedef struct cgSfunMethods_tag {
    void (*mdlInitializeSizes)(SimStruct *S);
    void (*mdlInitializeSampleTimes)(SimStruct *S);
    void (*mdlOutputs)(SimStruct *S, int_T tid);
    void (*mdlTerminate)(SimStruct *S);
    void (*mdlInitializeConditions)(SimStruct *S);
    void (*mdlStart)(SimStruct *S);
    void (*mdlUpdate)(SimStruct *S, int_T tid);
    void (*mdlDerivatives)(SimStruct *S);
} cgSfunMethods;

#ifdef __cplusplus
[[maybe_unused]]
#endif
static const cgSfunMethods cgSfunBlockMethods = {
    mdlInitializeSizes,
    mdlInitializeSampleTimes,
    mdlOutputs,
    mdlTerminate,
#if defined(MDL_INITIALIZE_CONDITIONS)
    mdlInitializeConditions,
#else
    NULL,
#endif
#if defined(MDL_START)
    mdlStart,
#else
    NULL,
#endif
#if defined(MDL_UPDATE)
    mdlUpdate,
#else
    NULL,
#endif
#if defined(MDL_DERIVATIVES)
    mdlDerivatives,
#else
    NULL,
#endif
};

#endif /* CG_SFUN_H */
