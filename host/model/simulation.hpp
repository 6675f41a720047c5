// The simulation of a compiled model: start and initial conditions of every block, then at each
// step the outputs of the blocks with a sample hit in execution order, the step's observer
// (logging), and their updates; terminate at the end, also after an error. A model with a
// variable-step solver (and no continuous states) steps on the same grid but only runs, and
// observes, the steps where a discrete sample time hits: it goes from hit to hit.
//
// The tasks, their rates and every input pointer are fixed before the first step. A step
// walks only the tasks with a hit, from a list kept for each set of rates that hit together
// (collected the first time the set occurs), so its cost follows the blocks that run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compiler.hpp"

namespace sfhost::model {

// One logged signal element.
struct Signal {
    std::string label;                         // "Scope:in1", "Scope:in2[3]" (elements from 1 when wider than 1)
    const real_T* value;                       // read after the outputs of every step
    const unsigned char* unwritten = nullptr;  // nonzero while no block has written the value
};

// Every input element of every block whose type logs its inputs (Scope, Display, ToWorkspace),
// in file order.
std::vector<Signal> loggedSignals(const CompiledModel& model);
// Every input element of every block whose type shows its last value (Display), in file order.
std::vector<Signal> displaySignals(const CompiledModel& model);
// Every output element of every block, in file order ("Block:out1", "Block:out1[2]").
std::vector<Signal> outputSignals(const CompiledModel& model);

// Steps from t = 0 to `stop` inclusive with step `h`; nothing when `stop` is not finite or
// the count would exceed 2^53.
std::optional<uint64_t> stepCount(double stop, double h);

using StepObserver = std::function<void(uint64_t step, double time)>;

// A simulation in stages, for a caller that times the steps apart from the set-up: the
// constructor fixes the tasks and the schedule, start() runs every block's start and initial
// conditions, run() the next steps of the grid (it may be called again to go on), and finish()
// (or the destructor) every mdlTerminate. simulate() runs the four in a row.
class Simulation {
public:
    Simulation(CompiledModel& model, Diagnostics& diagnostics);
    Simulation(const Simulation&) = delete;
    Simulation& operator=(const Simulation&) = delete;
    ~Simulation();
    // False when a block's start failed; its diagnostic is in `diagnostics`.
    bool start();
    // Runs up to `steps` more steps; the number completed.
    uint64_t run(uint64_t steps, const StepObserver& observer);
    void finish();

private:
    struct Setup;
    std::unique_ptr<Setup> s_;
};

// Runs `steps` steps of the grid. Returns the number of steps completed; a block's error goes
// into `diagnostics` with the time it happened.
uint64_t simulate(CompiledModel& model, uint64_t steps, const StepObserver& observer, Diagnostics& diagnostics);

}  // namespace sfhost::model
