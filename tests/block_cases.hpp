// The table-driven suite over every block: one row per block and case, run through the loaded
// module by the host's life cycle. Each subsystem keeps its rows in blocks/<subsystem>_cases.cpp
// and instantiates the one suite with them (SFB_BLOCK_ROWS).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "inspection.hpp"

namespace sfb_test {

struct BlockCase {
    const char* id;                     // the test's name: "<Block>_<Case>"
    const char* sfunction;              // the module under test
    std::vector<std::string> params = {};    // dialog parameters as MATLAB literals
    sfhost::InspectOptions options = {};

    // Expectations. An empty optional is not checked.
    std::string error = "";                   // the whole first diagnostic; "" for none
    sfhost::Stage stage = sfhost::Stage::Done;
    std::optional<std::string> ports = std::nullopt;         // describePorts, e.g. "in out -1"
    std::optional<std::string> sample_time = std::nullopt;   // sample time 0, e.g. "[-1, 0]"
    std::optional<bool> inheritance = std::nullopt;          // model-reference default inheritance declared
    std::optional<std::string> outputs = std::nullopt;       // after the last step, e.g. "0 - -"
    std::optional<std::string> record = std::nullopt;        // describeRecord, e.g. "GPIO_Port=1 ..."; "none"
    std::optional<std::string> runtime = std::nullopt;       // describeRuntimeParams
    std::optional<std::string> settled = std::nullopt;       // settled widths, e.g. "in 1 4 out"
    // The module's methods against the skeleton's nine, e.g. "-mdlRTW +mdlSetWorkWidths"; ""
    // for exactly the skeleton's.
    std::optional<std::string> methods = std::nullopt;
    // Checked whenever the size set-up succeeded: the parameter attribute words (default: 3
    // for every parameter) and the options word. The attribute words are also checked after a
    // set-up that stopped early when the row gives them.
    std::optional<std::string> attributes = std::nullopt;
    uint_T options_word = 0;
};

// Rows print by their id: googletest's fallback prints a struct's bytes, padding included.
inline void PrintTo(const BlockCase& row, std::ostream* out) { *out << row.id; }

class BlockTable : public ::testing::TestWithParam<BlockCase> {};

// The host's whole diagnostic for a sample time it rejects, e.g. period "-2".
inline std::string invalidSampleTime(const std::string& block, const std::string& period) {
    return block + ": invalid sample time [" + period +
           ", 0]: expected [-1, 0] (inherited), [0, 0] (continuous), [Inf, 0] (constant)"
           " or [period, offset] with period > 0 and 0 <= offset < period";
}

inline std::string caseName(const ::testing::TestParamInfo<BlockCase>& info) { return info.param.id; }

}  // namespace sfb_test

#define SFB_BLOCK_ROWS(subsystem, rows) \
    INSTANTIATE_TEST_SUITE_P(subsystem, BlockTable, ::testing::ValuesIn(rows), caseName)
