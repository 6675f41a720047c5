/*
 * simstruc.h: the Level-2 S-function interface (SimStruct and the ss* functions).
 *
 * Stand-in for the platform's header of the same name, written from its public documentation.
 * Documented values are kept (data-type ids, complexity flags, sample-time constants); values
 * the documentation leaves open are the stand-in's own choices. Every ss* operation is a
 * function implemented by the host and resolved when a module loads, but for the accessors a
 * block calls at every step (ssGetT, the port widths and signals, the dialog parameters): those
 * read the handle's first cache line inline and call the host only when the index is out of
 * range or the ports are not settled yet, so the host's diagnostics stay the same.
 *
 * A block source defines S_FUNCTION_NAME and S_FUNCTION_LEVEL before including this header.
 * Without MATLAB_MEX_FILE (generated code) the record writer, the run-time parameter
 * registration and the module registration are not declared, and matrix.h declares only the
 * array functions generated code has.
 */
#ifndef SIMSTRUC_H
#define SIMSTRUC_H

#include "tmwtypes.h"
#if defined(MATLAB_MEX_FILE)
#include "mex.h"
#else
#include "matrix.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SimStruct_tag SimStruct;

typedef int_T DTypeId;
typedef int_T CSignal_T;
typedef const real_T *const *InputRealPtrsType;

/* The start of every block handle: what the per-step accessors read, in one cache line. The
 * port counts are 0 until the host has settled the widths. Output port 0, which nearly every
 * block has and reads at every step, is at hand here (`output0`, `width0`), so that its
 * accessors read nothing else; `width0` is -1 while there is no settled port 0. `outputs` holds
 * every output port's buffer, and right behind that table lie the widths of the output ports,
 * then the input ports' (ssStepWidths). The host fills it; a block never touches it directly. A
 * model hands its blocks handles of just these fields, side by side in execution order; `host`
 * leads to the rest of the block's state. */
typedef struct ssStepFields_tag {
    const time_T *clock;            /* the time ssGetT reads: the model's clock */
    real_T *output0;                /* output port 0's buffer, while width0 >= 0 */
    real_T *const *outputs;         /* per output port, its buffer; the widths follow */
    const InputRealPtrsType *inputs; /* per input port, its element pointers */
    const mxArray *const *params;   /* the dialog parameters */
    void *host;                     /* the host's state of the block */
    int_T width0;                   /* output port 0's width, -1 while there is none settled */
    int_T num_outputs;
    int_T num_inputs;
    int_T num_params;
} ssStepFields;

#define ssStepFieldsOf(S) ((const ssStepFields *)(const void *)(S))
/* The port widths of a handle's fields `f` (outputs, then inputs), which follow its output table. */
#define ssStepWidths(f) ((const int_T *)(const void *)((f)->outputs + (f)->num_outputs))

/* ---- Constants -------------------------------------------------------------------------- */

#define DYNAMICALLY_SIZED  (-1)
#define DYNAMICALLY_TYPED  (-1)

#define CONTINUOUS_SAMPLE_TIME     (0.0)
#define FIXED_IN_MINOR_STEP_OFFSET (1.0)
#define INHERITED_SAMPLE_TIME      (-1.0)
#define VARIABLE_SAMPLE_TIME       (-2.0)

/* Built-in data-type ids */
enum {
    SS_DOUBLE  = 0,
    SS_SINGLE  = 1,
    SS_INT8    = 2,
    SS_UINT8   = 3,
    SS_INT16   = 4,
    SS_UINT16  = 5,
    SS_INT32   = 6,
    SS_UINT32  = 7,
    SS_BOOLEAN = 8
};

#define COMPLEX_INHERITED (-1)
#define COMPLEX_NO        (0)
#define COMPLEX_YES       (1)

/* Data-type information for the record writer: the id itself when real, a high bit when complex. */
#define DTINFO_COMPLEX_BIT (0x10000)
#define DTINFO(id, complex) (((complex) == COMPLEX_YES) ? ((id) | DTINFO_COMPLEX_BIT) : (id))

/* Dialog parameter tunability */
#define SS_PRM_NOT_TUNABLE      (0)
#define SS_PRM_TUNABLE          (1)
#define SS_PRM_SIM_ONLY_TUNABLE (2)

/* Options word flags (distinct powers of two) */
#define SS_OPTION_USING_ssGetUPtrs           (1U << 0)
#define SS_OPTION_EXCEPTION_FREE_CODE        (1U << 1)
#define SS_OPTION_RUNTIME_EXCEPTION_FREE_CODE (1U << 2)
#define SS_OPTION_DISCRETE_VALUED_OUTPUT     (1U << 3)
#define SS_OPTION_ALLOW_INPUT_SCALAR_EXPANSION (1U << 4)
#define SS_OPTION_DISALLOW_CONSTANT_SAMPLE_TIME (1U << 5)
#define SS_OPTION_ALLOW_CONSTANT_PORT_SAMPLE_TIME (1U << 6)
#define SS_OPTION_PORT_SAMPLE_TIMES_ASSIGNED (1U << 7)
#define SS_OPTION_ALLOW_PARTIAL_DIMENSIONS_CALL (1U << 8)
#define SS_OPTION_CALL_TERMINATE_ON_EXIT     (1U << 9)
#define SS_OPTION_SFUNCTION_INLINED_FOR_RTW  (1U << 10)
#define SS_OPTION_USE_TLC_WITH_ACCELERATOR   (1U << 11)
#define SS_OPTION_WORKS_WITH_CODE_REUSE      (1U << 12)

/* Simulation-state compliance */
typedef enum {
    SIM_STATE_COMPLIANCE_UNKNOWN = 0,
    USE_DEFAULT_SIM_STATE        = 1,
    HAS_NO_SIM_STATE             = 2,
    USE_CUSTOM_SIM_STATE         = 3,
    DISALLOW_SIM_STATE           = 4
} ssSimStateCompliance;

/* Entry types of ssWriteRTWParamSettings. Each entry is: type, name, then by type
 *   SSWRITE_VALUE_DTYPE_NUM: const void *value, int_T dtInfo
 *   SSWRITE_VALUE_VECT:      const real_T *values, int_T count
 * The other kinds are refused by this host's writer with a diagnostic. */
typedef enum {
    SSWRITE_VALUE_STR = 0,
    SSWRITE_VALUE_QSTR,
    SSWRITE_VALUE_VECT_STR,
    SSWRITE_VALUE_NUM,
    SSWRITE_VALUE_VECT,
    SSWRITE_VALUE_2DMAT,
    SSWRITE_VALUE_DTYPE_NUM,
    SSWRITE_VALUE_DTYPE_VECT,
    SSWRITE_VALUE_DTYPE_2DMAT,
    SSWRITE_VALUE_DTYPE_ML_VECT,
    SSWRITE_VALUE_DTYPE_ML_2DMAT
} ssParamSettingsType;

#define UNUSED_ARG(arg) ((void)(arg))

/* ---- Dialog parameters ------------------------------------------------------------------ */
int_T          ssSetNumSFcnParams(SimStruct *S, int_T n);
int_T          ssGetNumSFcnParams(SimStruct *S);
int_T          ssGetSFcnParamsCount(SimStruct *S);
const mxArray *ssHostSFcnParam(SimStruct *S, int_T index);
static inline const mxArray *ssGetSFcnParam(SimStruct *S, int_T index)
{
    const ssStepFields *f = ssStepFieldsOf(S);
    return (unsigned)index < (unsigned)f->num_params ? f->params[index] : ssHostSFcnParam(S, index);
}
void           ssSetSFcnParamTunable(SimStruct *S, int_T index, int_T tunable);
void           ssSetSFcnParamNotTunable(SimStruct *S, int_T index);

/* ---- Sizes ------------------------------------------------------------------------------ */
void  ssSetNumContStates(SimStruct *S, int_T n);
void  ssSetNumDiscStates(SimStruct *S, int_T n);
int_T ssSetNumSampleTimes(SimStruct *S, int_T n);
int_T ssGetNumSampleTimes(SimStruct *S);
int_T ssSetNumRWork(SimStruct *S, int_T n);
int_T ssSetNumIWork(SimStruct *S, int_T n);
int_T ssSetNumPWork(SimStruct *S, int_T n);
int_T ssSetNumModes(SimStruct *S, int_T n);
int_T ssSetNumNonsampledZCs(SimStruct *S, int_T n);
void  ssSetSimStateCompliance(SimStruct *S, ssSimStateCompliance setting);
void  ssSetOptions(SimStruct *S, uint_T options);

/* ---- Ports ------------------------------------------------------------------------------ */
boolean_T ssSetNumInputPorts(SimStruct *S, int_T n);
boolean_T ssSetNumOutputPorts(SimStruct *S, int_T n);
int_T     ssGetNumInputPorts(SimStruct *S);
int_T     ssGetNumOutputPorts(SimStruct *S);
void      ssSetInputPortWidth(SimStruct *S, int_T port, int_T width);
void      ssSetOutputPortWidth(SimStruct *S, int_T port, int_T width);
void      ssSetInputPortDirectFeedThrough(SimStruct *S, int_T port, int_T direct);
int_T     ssGetInputPortDirectFeedThrough(SimStruct *S, int_T port);
/* The host's checked forms, which the inline accessors below fall back to. */
int_T     ssHostInputPortWidth(SimStruct *S, int_T port);
int_T     ssHostOutputPortWidth(SimStruct *S, int_T port);
real_T   *ssHostOutputPortRealSignal(SimStruct *S, int_T port);
InputRealPtrsType ssHostInputPortRealSignalPtrs(SimStruct *S, int_T port);

static inline int_T ssGetOutputPortWidth(SimStruct *S, int_T port)
{
    const ssStepFields *f = ssStepFieldsOf(S);
    if (port == 0 && f->width0 >= 0) {
        return f->width0;
    }
    return (unsigned)port < (unsigned)f->num_outputs ? ssStepWidths(f)[port] : ssHostOutputPortWidth(S, port);
}
static inline int_T ssGetInputPortWidth(SimStruct *S, int_T port)
{
    const ssStepFields *f = ssStepFieldsOf(S);
    return (unsigned)port < (unsigned)f->num_inputs ? ssStepWidths(f)[f->num_outputs + port]
                                                    : ssHostInputPortWidth(S, port);
}
static inline real_T *ssGetOutputPortRealSignal(SimStruct *S, int_T port)
{
    const ssStepFields *f = ssStepFieldsOf(S);
    if (port == 0 && f->width0 >= 0) {
        return f->output0;
    }
    return (unsigned)port < (unsigned)f->num_outputs ? f->outputs[port] : ssHostOutputPortRealSignal(S, port);
}
static inline InputRealPtrsType ssGetInputPortRealSignalPtrs(SimStruct *S, int_T port)
{
    const ssStepFields *f = ssStepFieldsOf(S);
    return (unsigned)port < (unsigned)f->num_inputs ? f->inputs[port] : ssHostInputPortRealSignalPtrs(S, port);
}

/* ---- Sample times ----------------------------------------------------------------------- */
time_T ssSetSampleTime(SimStruct *S, int_T index, time_T period);
time_T ssSetOffsetTime(SimStruct *S, int_T index, time_T offset);
time_T ssGetSampleTime(SimStruct *S, int_T index);
time_T ssGetOffsetTime(SimStruct *S, int_T index);
static inline time_T ssGetT(SimStruct *S) { return *ssStepFieldsOf(S)->clock; }
void   ssSetModelReferenceSampleTimeDefaultInheritance(SimStruct *S);

/* ---- Run-time parameters ---------------------------------------------------------------- */
boolean_T ssSetNumRunTimeParams(SimStruct *S, int_T n);
int_T     ssGetNumRunTimeParams(SimStruct *S);
#if defined(MATLAB_MEX_FILE)
/* Registered in mdlSetWorkWidths and refreshed in mdlProcessParameters, simulation-only methods. */
void      ssRegDlgParamAsRunTimeParam(SimStruct *S, int_T dlgIdx, int_T rtIdx,
                                      const char_T *name, DTypeId dtId);
void      ssUpdateDlgParamAsRunTimeParam(SimStruct *S, int_T rtIdx);
#endif

/* ---- Errors ----------------------------------------------------------------------------- */
/* The message must outlive the call (a string literal or static text). */
void          ssSetErrorStatus(SimStruct *S, const char_T *msg);
const char_T *ssGetErrorStatus(SimStruct *S);
const char_T *ssGetPath(SimStruct *S);
const char_T *ssGetModelName(SimStruct *S);

/* ---- Code generation -------------------------------------------------------------------- */
#if defined(MATLAB_MEX_FILE)
/* Writes the block's SFcnParamSettings record in one call; returns 1, or 0 with a diagnostic
 * left in the error status. Called from mdlRTW, which exists only in the MEX build. */
int_T ssWriteRTWParamSettings(SimStruct *S, int_T nParamSettings, int_T paramType,
                              const char_T *settingName, ...);
#endif

/* ---- Module registration (used by simulink.c only) -------------------------------------- */
/* The method table a module hands to the host when its mexFunction is called. Slots of methods
 * that the block does not define are NULL. */
#define SS_METHOD_TABLE_VERSION 3

/* Bits of ssMethodTable.emptyMethods: per-step methods the module defines whose bodies do
 * nothing. The host may leave their calls out of the simulation loop; a frame that cannot
 * tell leaves the word 0 and every defined method is called. */
#define SS_EMPTY_UPDATE      (1u << 0)
#define SS_EMPTY_DERIVATIVES (1u << 1)

typedef struct ssMethodTable_tag {
    int_T version;                 /* SS_METHOD_TABLE_VERSION */
    const char_T *sfunctionName;   /* S_FUNCTION_NAME as text */
    int_T level;                   /* S_FUNCTION_LEVEL */
    void (*mdlInitializeSizes)(SimStruct *S);
    void (*mdlInitializeSampleTimes)(SimStruct *S);
    void (*mdlOutputs)(SimStruct *S, int_T tid);
    void (*mdlTerminate)(SimStruct *S);
    void (*mdlInitializeConditions)(SimStruct *S);
    void (*mdlStart)(SimStruct *S);
    void (*mdlUpdate)(SimStruct *S, int_T tid);
    void (*mdlDerivatives)(SimStruct *S);
    void (*mdlRTW)(SimStruct *S);
    void (*mdlSetWorkWidths)(SimStruct *S);
    void (*mdlProcessParameters)(SimStruct *S);
    void (*mdlCheckParameters)(SimStruct *S);
    void (*mdlZeroCrossings)(SimStruct *S);
    void (*mdlGetTimeOfNextVarHit)(SimStruct *S);
    unsigned int emptyMethods;     /* SS_EMPTY_* bits */
    /* A block frame's own description of its block, for a host that shows it, or NULL. Its
     * layout is the frame's: it begins with the frame's identifying text. */
    const void *frameDescription;
} ssMethodTable;

#if defined(MATLAB_MEX_FILE)
/* Called from a module's mexFunction: the host keeps the table for the module being loaded. */
void ssRegisterMethodTable(const ssMethodTable *table);
#endif

#ifdef __cplusplus
}
#endif

#endif /* SIMSTRUC_H */
