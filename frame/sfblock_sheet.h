/*
 * sfblock_sheet.h: a block's data sheet as the frame hands it to a host that asks for it.
 *
 * Every module built on the frame describes its block in one constant sfbSheet, made at compile
 * time from the block's descriptor, so that what a host shows about the block is what the built
 * module does. The stand-in host receives it with the method table (the table's
 * frameDescription); the platform never asks for it. Plain C data: texts and counts, no
 * pointers into anything but the module's own constants, valid while the module is loaded.
 *
 * Rule texts are fixed words a reader may switch on:
 *   param.feeds        "entry", "sample period", "run-time parameter", "nothing"
 *   param.read         "scalar" (mxGetScalar), "list" (every element as a double),
 *                      "first element" (of a numeric or logical array), "not read"
 *   entry.kind         "int32", "double", "uint8", "real vector"
 *   outputWidth        "dynamic", "fixed", "parameter", "half parameter"
 *   sampleTime         "inherited", "last parameter", "last parameter if positive"
 *   output             "none", "first element", "whole width", "first parameter copy"
 *   tunability         "after ports", "after count test"
 */
#ifndef SFBLOCK_SHEET_H
#define SFBLOCK_SHEET_H

/* The first field of every sheet: the text "sfbSheet" and the layout version. */
#define SFB_SHEET_MAGIC   "sfbSheet"
#define SFB_SHEET_VERSION 1

typedef struct sfbSheetParam_tag {
    const char *name;    /* as the dialog names it; NULL for a parameter counted and never read */
    const char *feeds;   /* what it feeds (see above) */
    const char *read;    /* how the block reads it (see above) */
    int entry;           /* the index of the record entry it feeds, or -1 */
    int runTimeType;     /* the run-time parameter's data-type id, or -1 */
} sfbSheetParam;

typedef struct sfbSheetEntry_tag {
    const char *name;    /* the entry's name in the SFcnParamSettings record */
    const char *kind;    /* its kind (see above) */
} sfbSheetEntry;

typedef struct sfbSheet_tag {
    char magic[9];                 /* SFB_SHEET_MAGIC */
    int version;                   /* SFB_SHEET_VERSION */
    const char *sfunction;         /* S_FUNCTION_NAME */
    const char *subsystem;         /* the sublibrary the block belongs to, e.g. "Digital" */
    const char *purpose;           /* one line: what the block configures on the target */
    int numParams;
    const sfbSheetParam *params;   /* numParams, in dialog order */
    int numInputs;                 /* all dynamically sized; only input 0 feeds through */
    int numOutputs;                /* all sized by outputWidth */
    const char *outputWidth;       /* the width rule of every output */
    int outputWidthValue;          /* the fixed width, or the dialog parameter's position */
    const char *sampleTime;        /* the rule of sample time 0, always with offset 0.0 */
    const char *output;            /* what mdlOutputs writes */
    int numEntries;                /* 0: the block writes no record */
    const sfbSheetEntry *entries;  /* numEntries, in record order */
    const char *tunability;        /* where the parameters are declared not tunable */
    unsigned int options;          /* the ssSetOptions word */
} sfbSheet;

#endif /* SFBLOCK_SHEET_H */
