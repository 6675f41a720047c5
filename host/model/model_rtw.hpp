// The code-generation description of a compiled model in .rtw record syntax.
#pragma once

#include <cstddef>
#include <string>

#include "compiler.hpp"
#include "record_writer.hpp"

namespace sfhost::model {

// What becomes of an S-function block's dialog parameters once its mdlRTW has run: kept, or
// freed for a caller that calls no block method again, such as a build that renders the
// description next (the records and the run-time parameters keep their own copies).
enum class AfterRecords { KeepParams, ReleaseParams };

// Calls every S-function block's export (mdlRTW) in file order. False when one failed; each
// failure goes into `diagnostics`.
bool writeRecords(CompiledModel& model, Diagnostics& diagnostics, AfterRecords after = AfterRecords::KeepParams);

struct RtwCounts {
    size_t records = 0;         // SFcnParamSettings records
    size_t entries = 0;         // their entries
    size_t runtime_params = 0;  // Parameter records
};
RtwCounts countRecords(const CompiledModel& model);

// A .rtw string literal: quoted, with \" \\ \n \r \t escaped, so that it stays on one line.
std::string rtwString(const std::string& text);

// CompiledModel { Name, solver settings, System { Block { ... } per block } } (see README,
// "sfhost build").
std::string renderModelRtw(const CompiledModel& model);
// The same text in one pass, given to `write` in pieces of up to 64 KiB as it is rendered, so
// that it is never held whole.
void renderModelRtw(const CompiledModel& model, const TextOut::Sink& write);

}  // namespace sfhost::model
