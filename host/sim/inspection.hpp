// The whole life cycle of one block instance, as `sfhost inspect` shows it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "instance.hpp"

namespace sfhost {

// Where a run stopped.
enum class Stage { Load, Sizes, SampleTimes, Outputs, Rtw, Done };
const char* stageName(Stage stage) noexcept;

// The outputs of all steps together are recorded up to this many times the width limit.
inline constexpr int64_t kRecordedPerWidth = 4;

struct InspectOptions {
    int steps = 2;
    std::map<int_T, int_T> output_widths = {};  // settled widths of dynamically sized outputs by port
    std::map<int_T, int_T> input_widths = {};   // the same for inputs
    Faults faults = {};
    int64_t max_width = kDefaultMaxWidth;
};

struct Inspection {
    Stage stage = Stage::Sizes;
    // Per step, per output port, per element: the value after the outputs call, or nothing
    // where the block did not write.
    std::vector<std::vector<std::vector<std::optional<double>>>> steps;
    bool ran_steps = false;
};

// Size set-up (twice), settling, sample times, work widths, start, initial conditions, a
// parameter refresh, `steps` steps of outputs, update and derivatives, terminate, and the
// export. Stops at the first host diagnostic; `instance.error()` then holds it.
Inspection inspect(Instance& instance, const InspectOptions& options);

}  // namespace sfhost
