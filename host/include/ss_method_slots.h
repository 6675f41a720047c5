/*
 * ss_method_slots.h: the method slots of an ssMethodTable initializer, after its first three
 * fields. Shared by simulink.c and cg_sfun.h: the four required methods, then each optional one
 * whose MDL_* macro the block defined (NULL otherwise). Methods that exist only in simulation
 * modules also need MATLAB_MEX_FILE.
 */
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
#if defined(MDL_RTW) && defined(MATLAB_MEX_FILE)
    mdlRTW,
#else
    NULL,
#endif
#if defined(MDL_SET_WORK_WIDTHS) && defined(MATLAB_MEX_FILE)
    mdlSetWorkWidths,
#else
    NULL,
#endif
#if defined(MDL_PROCESS_PARAMETERS) && defined(MATLAB_MEX_FILE)
    mdlProcessParameters,
#else
    NULL,
#endif
#if defined(MDL_CHECK_PARAMETERS) && defined(MATLAB_MEX_FILE)
    mdlCheckParameters,
#else
    NULL,
#endif
    ssFrameNoZeroCrossings,
    ssFrameNoTimeOfNextVarHit,
