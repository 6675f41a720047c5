// The skeleton's methods for the block described by `kBlock`, included by a block source after
// its descriptor. The required methods are always defined; each optional one only when the block
// defined its MDL_* macro. Methods a block writes itself (its departures) are not defined here.
#ifndef SFBLOCK_METHODS_HPP
#define SFBLOCK_METHODS_HPP

// Called by the host first, and possibly again: declares parameters, ports and sizes.
static void mdlInitializeSizes(SimStruct *S) { sfb::initializeSizes<kBlock>(S); }

// Called once the sizes are known: declares sample time 0.
static void mdlInitializeSampleTimes(SimStruct *S) { sfb::initializeSampleTimes<kBlock>(S); }

// Called at every simulation step: writes the placeholder outputs.
static void mdlOutputs(SimStruct *S, int_T tid)
{
    UNUSED_ARG(tid);
    sfb::outputs<kBlock>(S);
}

// Called at the end of a simulation; the block holds nothing to release.
static void mdlTerminate(SimStruct *S) { UNUSED_ARG(S); }

#if defined(MDL_INITIALIZE_CONDITIONS)
static void mdlInitializeConditions(SimStruct *S) { UNUSED_ARG(S); }
#endif

#if defined(MDL_START)
static void mdlStart(SimStruct *S) { UNUSED_ARG(S); }
#endif

#if defined(MDL_UPDATE)
static void mdlUpdate(SimStruct *S, int_T tid)
{
    UNUSED_ARG(S);
    UNUSED_ARG(tid);
}
#define SFB_EMPTY_UPDATE SS_EMPTY_UPDATE
#else
#define SFB_EMPTY_UPDATE 0u
#endif

#if defined(MDL_DERIVATIVES)
static void mdlDerivatives(SimStruct *S) { UNUSED_ARG(S); }
#define SFB_EMPTY_DERIVATIVES SS_EMPTY_DERIVATIVES
#else
#define SFB_EMPTY_DERIVATIVES 0u
#endif

// The per-step methods above do nothing; the frame's trailer tells the host, which then leaves
// their calls out of the simulation loop.
#define SS_FRAME_EMPTY_METHODS (SFB_EMPTY_UPDATE | SFB_EMPTY_DERIVATIVES)

#if defined(MATLAB_MEX_FILE)
// The block's data sheet, handed to the host with the method table.
#define SFB_SHEET_STR2(x) #x
#define SFB_SHEET_STR(x) SFB_SHEET_STR2(x)
[[maybe_unused]] static constexpr sfbSheet kSheet = sfb::sheetOf<kBlock>(SFB_SHEET_STR(S_FUNCTION_NAME));
#define SS_FRAME_DESCRIPTION (&kSheet)
#endif

#if defined(MDL_RTW) && defined(MATLAB_MEX_FILE)
// Called at a model build: writes the block's SFcnParamSettings record.
static void mdlRTW(SimStruct *S) { sfb::exportRecord<kBlock>(S); }
#endif

#endif  // SFBLOCK_METHODS_HPP
