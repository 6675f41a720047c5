/*
 * mex.h: the MEX module interface.
 *
 * Stand-in for the platform's header of the same name, written from its public documentation.
 * Every module has one entry point, mexFunction, with C linkage.
 */
#ifndef MEX_H
#define MEX_H

#include "matrix.h"

#ifdef __cplusplus
extern "C" {
#endif

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);

/* Messages to the host's console. */
int  mexPrintf(const char *fmt, ...);
void mexWarnMsgTxt(const char *msg);

#ifdef __cplusplus
}
#endif

#endif /* MEX_H */
