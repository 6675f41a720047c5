/*
 * simulink.c: the S-function frame compiled into every simulation module.
 *
 * Stand-in for the platform's file of the same name. Included at the end of a block source
 * (under MATLAB_MEX_FILE), it supplies the module's entry point mexFunction, which hands the
 * host the block's name and a table of the methods the block defines: the required four, and
 * each optional one whose MDL_* macro the block defined. Valid C and C++.
 */
#ifndef S_FUNCTION_NAME
#error "define S_FUNCTION_NAME before including simulink.c"
#endif
#if !defined(S_FUNCTION_LEVEL) || S_FUNCTION_LEVEL != 2
#error "this frame supports Level-2 S-functions only (define S_FUNCTION_LEVEL 2)"
#endif

#define SS_FRAME_STR2(x) #x
#define SS_FRAME_STR(x) SS_FRAME_STR2(x)

/* Stand-ins for methods no block of this frame defines: if the host ever calls one, the host
 * learns from the error status that the block has none. */
static void ssFrameNoZeroCrossings(SimStruct *S)
{
    ssSetErrorStatus(S, "the S-function defines no mdlZeroCrossings");
}
static void ssFrameNoTimeOfNextVarHit(SimStruct *S)
{
    ssSetErrorStatus(S, "the S-function defines no mdlGetTimeOfNextVarHit");
}

/* A block frame that knows some of the methods it supplied to be empty says so before this
 * file is included (SS_FRAME_EMPTY_METHODS, SS_EMPTY_* bits). */
#ifndef SS_FRAME_EMPTY_METHODS
#define SS_FRAME_EMPTY_METHODS 0u
#endif

/* A block frame that describes its block hands the description over with the methods
 * (SS_FRAME_DESCRIPTION, a pointer to constant data of the module). */
#ifndef SS_FRAME_DESCRIPTION
#define SS_FRAME_DESCRIPTION NULL
#endif

static const ssMethodTable ssFrameMethods = {
    SS_METHOD_TABLE_VERSION,
    SS_FRAME_STR(S_FUNCTION_NAME),
    S_FUNCTION_LEVEL,
#include "ss_method_slots.h"
    SS_FRAME_EMPTY_METHODS,
    SS_FRAME_DESCRIPTION,
};

#ifdef __cplusplus
extern "C"
#endif
__attribute__((visibility("default")))
void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[])
{
    (void)nlhs;
    (void)plhs;
    (void)nrhs;
    (void)prhs;
    ssRegisterMethodTable(&ssFrameMethods);
}
