/*
 * matrix.h: the MEX array interface (mxArray and the mx* functions).
 *
 * Stand-in for the platform's header of the same name, written from its public documentation.
 * Arrays are 2-D, column-major, with separate real and imaginary parts for complex data.
 * The functions are implemented by the host's array library and resolved when a module loads.
 *
 * Generated code has only a few of these functions. Without MATLAB_MEX_FILE (a block source
 * compiled for generated code) this header declares just those, so that a block source that
 * reaches for more outside its MATLAB_MEX_FILE guards fails to compile here as it would on the
 * target: mxGetEps, mxGetInf, mxGetM, mxGetN, mxGetNaN, mxGetPr, mxGetScalar, mxGetString,
 * mxIsEmpty, mxIsFinite and mxIsInf. The host, which implements the whole interface, defines
 * MATLAB_MEX_FILE as a MEX build does.
 */
#ifndef MATRIX_H
#define MATRIX_H

#include <stdbool.h>
#include <stddef.h>
#include "tmwtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mxArray_tag mxArray;

typedef size_t mwSize;
typedef size_t mwIndex;
typedef ptrdiff_t mwSignedIndex;

typedef double   mxDouble;

/* ---- What generated code has as well -------------------------------------------------- */
double    mxGetScalar(const mxArray *pm);
mxDouble *mxGetPr(const mxArray *pm);
size_t    mxGetM(const mxArray *pm);
size_t    mxGetN(const mxArray *pm);
int       mxGetString(const mxArray *pm, char *str, mwSize strlen);
bool      mxIsEmpty(const mxArray *pm);
double    mxGetNaN(void);
double    mxGetInf(void);
double    mxGetEps(void);
bool      mxIsInf(double x);
bool      mxIsFinite(double x);

#if defined(MATLAB_MEX_FILE)
/* ---- The MEX build only ----------------------------------------------------------------- */
typedef float    mxSingle;
typedef int8_t   mxInt8;
typedef uint8_t  mxUint8;
typedef int16_t  mxInt16;
typedef uint16_t mxUint16;
typedef int32_t  mxInt32;
typedef uint32_t mxUint32;
typedef int64_t  mxInt64;
typedef uint64_t mxUint64;
#ifdef __cplusplus
typedef bool     mxLogical;
typedef char16_t mxChar;
#else
typedef bool     mxLogical;
typedef uint16_t mxChar;
#endif

/* Class identifiers, in the documented order. */
typedef enum {
    mxUNKNOWN_CLASS = 0,
    mxCELL_CLASS,
    mxSTRUCT_CLASS,
    mxLOGICAL_CLASS,
    mxCHAR_CLASS,
    mxVOID_CLASS,
    mxDOUBLE_CLASS,
    mxSINGLE_CLASS,
    mxINT8_CLASS,
    mxUINT8_CLASS,
    mxINT16_CLASS,
    mxUINT16_CLASS,
    mxINT32_CLASS,
    mxUINT32_CLASS,
    mxINT64_CLASS,
    mxUINT64_CLASS,
    mxFUNCTION_CLASS
} mxClassID;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

/* Reading */
mxDouble   *mxGetPi(const mxArray *pm);
void       *mxGetData(const mxArray *pm);
void       *mxGetImagData(const mxArray *pm);
mxLogical  *mxGetLogicals(const mxArray *pm);
mxChar     *mxGetChars(const mxArray *pm);
size_t      mxGetNumberOfElements(const mxArray *pm);
mwSize      mxGetNumberOfDimensions(const mxArray *pm);
const mwSize *mxGetDimensions(const mxArray *pm);
size_t      mxGetElementSize(const mxArray *pm);
mxClassID   mxGetClassID(const mxArray *pm);
const char *mxGetClassName(const mxArray *pm);
char       *mxArrayToString(const mxArray *pm);

/* Class and shape tests */
bool mxIsNumeric(const mxArray *pm);
bool mxIsDouble(const mxArray *pm);
bool mxIsSingle(const mxArray *pm);
bool mxIsInt8(const mxArray *pm);
bool mxIsUint8(const mxArray *pm);
bool mxIsInt16(const mxArray *pm);
bool mxIsUint16(const mxArray *pm);
bool mxIsInt32(const mxArray *pm);
bool mxIsUint32(const mxArray *pm);
bool mxIsInt64(const mxArray *pm);
bool mxIsUint64(const mxArray *pm);
bool mxIsLogical(const mxArray *pm);
bool mxIsChar(const mxArray *pm);
bool mxIsCell(const mxArray *pm);
bool mxIsStruct(const mxArray *pm);
bool mxIsComplex(const mxArray *pm);
bool mxIsScalar(const mxArray *pm);
bool mxIsLogicalScalar(const mxArray *pm);
bool mxIsLogicalScalarTrue(const mxArray *pm);
bool mxIsClass(const mxArray *pm, const char *classname);

/* Cells and structs */
mxArray    *mxGetCell(const mxArray *pm, mwIndex index);
void        mxSetCell(mxArray *pm, mwIndex index, mxArray *value);
int         mxGetNumberOfFields(const mxArray *pm);
const char *mxGetFieldNameByNumber(const mxArray *pm, int n);
int         mxGetFieldNumber(const mxArray *pm, const char *name);
mxArray    *mxGetField(const mxArray *pm, mwIndex index, const char *name);
mxArray    *mxGetFieldByNumber(const mxArray *pm, mwIndex index, int n);
void        mxSetField(mxArray *pm, mwIndex index, const char *name, mxArray *value);
void        mxSetFieldByNumber(mxArray *pm, mwIndex index, int n, mxArray *value);

/* Creating and destroying. A creation that cannot be satisfied returns NULL. */
mxArray *mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity flag);
mxArray *mxCreateDoubleScalar(double value);
mxArray *mxCreateNumericMatrix(mwSize m, mwSize n, mxClassID classid, mxComplexity flag);
mxArray *mxCreateLogicalMatrix(mwSize m, mwSize n);
mxArray *mxCreateLogicalScalar(bool value);
mxArray *mxCreateString(const char *str);
mxArray *mxCreateCharArray(mwSize ndim, const mwSize *dims);
mxArray *mxCreateCellMatrix(mwSize m, mwSize n);
mxArray *mxCreateStructMatrix(mwSize m, mwSize n, int nfields, const char **fieldnames);
mxArray *mxDuplicateArray(const mxArray *in);
void     mxDestroyArray(mxArray *pm);

/* Memory and special values */
void  *mxMalloc(size_t n);
void  *mxCalloc(size_t n, size_t size);
void   mxFree(void *ptr);
bool   mxIsNaN(double x);

#endif /* MATLAB_MEX_FILE */

#ifdef __cplusplus
}
#endif

#endif /* MATRIX_H */
