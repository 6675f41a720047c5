// Helpers shared by the fuzz targets.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include "mx_array.hpp"
#include "param_parser.hpp"
#include "workspace.hpp"

namespace sfb_fuzz {

// Stops the run with a message when an invariant does not hold (a finding for the fuzzer).
void require(bool condition, const char* what);

// Reads every element of an array, and of the arrays inside cells and structs, through the
// views that fit its class, checking that the views agree with the element count.
void walk(const mxArray* array, int depth = 0);

// A workspace with a few named values for names in expressions.
sfhost::Workspace sampleVariables();

// A random array of any class, with random sizes and values; `depth` bounds nesting in cells
// and structs. Never more than about a million elements.
sfhost::mx::MxPtr randomArray(FuzzedDataProvider& in, int depth = 0);

}  // namespace sfb_fuzz
