// A model compiled for the host: every module loaded once, one Instance per S-function block,
// settled port widths, connected inputs, resolved sample times and an execution order.
//
// The stages run in the platform's order: size set-up of every block; the lines checked against
// the declared ports; widths settled to a fixed point over the lines; sample times set and
// inherited ones resolved; work widths; then the execution order by direct feedthrough. Each
// stage runs for every block without an error so far and skips only what depends on a failed
// block, so one run reports every independent error. Everything is linear in blocks and lines,
// but for sorting the blocks' rates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "buffer_limit.hpp"
#include "diagnostics.hpp"
#include "instance.hpp"
#include "model.hpp"
#include "module_loader.hpp"

namespace sfhost::model {

struct Endpoint {
    uint32_t block = 0;
    int32_t port = 0;  // from 0
};

inline const BuiltinConfig kNoBuiltin{};

// Ends an instance that lives in its model's instance storage (CompiledModel::instance_storage),
// which frees the memory itself.
struct EndInPlace {
    void operator()(Instance* instance) const noexcept { instance->~Instance(); }
};
// Room for one instance, as the model's instance storage lays them out.
struct alignas(Instance) InstanceSlot {
    std::byte bytes[sizeof(Instance)];
};

// A compiled block's type or name: a view of its model's store of them (CompiledModel::texts),
// NUL-terminated, instead of a string of its own for every block. It reads as a string does
// where diagnostics join it with others.
class StoredText {
public:
    StoredText() noexcept = default;
    // `at` holds `size` characters and a NUL after them.
    StoredText(const char* at, size_t size) noexcept : at_(at), size_(size) {}
    operator std::string_view() const noexcept { return {at_, size_}; }
    operator std::string() const { return std::string(at_, size_); }
    std::string_view view() const noexcept { return {at_, size_}; }
    const char* c_str() const noexcept { return at_; }
    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    friend std::string operator+(const StoredText& a, std::string_view b) { return std::string(a).append(b); }
    friend std::string operator+(std::string_view a, const StoredText& b) { return std::string(a).append(b.view()); }
    friend bool operator==(const StoredText& a, std::string_view b) noexcept { return a.view() == b; }
    friend std::ostream& operator<<(std::ostream& out, const StoredText& t) { return out << t.view(); }

private:
    const char* at_ = "";
    size_t size_ = 0;
};

struct CompiledBlock {
    StoredText type;  // the BlockType as written
    StoredText name;  // its full path "model/name", as diagnostics name the block
    // The small fields side by side, with no padding between them.
    int line = 0;
    int group = -1;  // its innermost atomic subsystem (CompiledModel::groups)
    BlockKind kind = BlockKind::SFunction;
    bool settled = false;  // its widths are settled
    std::unique_ptr<Instance, EndInPlace> instance;  // S-functions, in CompiledModel::instance_storage
    // Built-in types: their data sheet and parameters, in CompiledModel::builtins (an empty
    // configuration for every other block, which so carries no built-in's fields).
    BuiltinConfig* config = nullptr;
    const BuiltinConfig& builtin() const { return config != nullptr ? *config : kNoBuiltin; }
    std::span<real_T> states;            // built-in types: their discrete states
    CompactVector<int> widths;           // Mux inputs, Demux outputs as given (-1 any)

    // Declared ports: width (-1 dynamically sized) and, for inputs, direct feedthrough; views
    // of the model's port tables (CompiledModel::port_declarations, port_drivers).
    std::span<int_T> declared_inputs;
    std::span<int_T> feedthrough;
    std::span<int_T> declared_outputs;
    std::span<std::optional<Endpoint>> drivers;  // per input port

    // After settling: widths, and the buffers of built-in blocks.
    std::span<int_T> input_widths;   // views of CompiledModel::port_widths, empty until settled
    std::span<int_T> output_widths;
    // Built-in and virtual blocks: their outputs (in the model's signal memory) and their inputs'
    // element pointers, in CompiledModel::builtin_ports.
    std::span<std::span<real_T>> own_outputs;
    std::span<std::span<const real_T*>> own_inputs;

    std::span<SampleTime> sample_times;  // resolved; the index is the task id (CompiledModel::sample_times)

    const real_T* output(size_t port) const;
    std::span<const real_T* const> inputs(size_t port) const;
    std::span<const real_T*> inputs(size_t port);
    // Its dynamically sized outputs take the widest input's width (else input 0's).
    bool takesWidestInput() const { return config != nullptr && config->type != nullptr && config->width == WidthRule::Expand; }
};

class CompiledModel {
public:
    std::string file;
    std::string name;
    std::unique_ptr<char[]> texts;  // every block's type and name, each with a NUL after it
    Settings settings;    // fixed_step is always set after a successful compile
    std::vector<std::unique_ptr<Module>> modules;  // each S-function module once; outlives the blocks
    // The S-function blocks' instances side by side in file order, as the compile's stages walk
    // them: in chunks of kInstanceChunk, not one allocation per block scattered through the heap.
    static constexpr size_t kInstanceChunk = 64;
    std::vector<std::unique_ptr<InstanceSlot[]>> instance_storage;
    // The instances' tables of dialog parameters, side by side (each instance frees its arrays).
    std::unique_ptr<const mxArray*[]> param_table;
    // The outputs and states of the built-in blocks, side by side in chunks, so that a step
    // reads them from few cache lines.
    std::vector<std::unique_ptr<real_T[]>> signal_memory;
    // The built-in and virtual blocks' port tables, element pointers and the zeros their
    // unconnected inputs read, in chunks instead of a few allocations per block.
    struct BuiltinPorts {
        std::vector<std::unique_ptr<std::span<real_T>[]>> outputs;
        std::vector<std::unique_ptr<std::span<const real_T*>[]>> inputs;
        std::vector<std::unique_ptr<const real_T*[]>> pointers;
        std::vector<std::unique_ptr<const real_T[]>> zeros;
    } builtin_ports;
    // Once compiled: every block's outputs, guards, port tables and states, in execution order.
    std::unique_ptr<PortMemory> port_memory;
    // The S-function blocks' handles: their per-step fields alone, one cache line each, side by
    // side in execution order.
    std::unique_ptr<PortMemory> handle_memory;
    std::vector<BuiltinConfig> builtins;           // the built-in blocks' configurations, never resized
    std::vector<CompiledBlock> blocks;             // in file order
    // Every block's declared ports side by side, which the blocks' spans view: one allocation
    // for the model instead of four per block.
    std::vector<int_T> port_declarations;
    std::vector<std::optional<Endpoint>> port_drivers;
    std::vector<int_T> port_widths;  // every block's settled input widths, then its output widths
    std::vector<SampleTime> sample_times;  // every block's, side by side
    std::vector<uint32_t> order;                   // execution order, every block (virtual ones too)
    std::vector<GroupSpec> groups;                 // atomic subsystems
    double clock = 0.0;  // the simulation time, which every block reads (ssGetT and the built-in blocks)

    double fixedStep() const { return settings.fixed_step.value_or(0.0); }
    // The blocks that compute: all but the virtual ones (Mux, Demux, root ports).
    size_t blockCount() const;
};

// What the model is compiled for: `build` needs a fixed-step solver; a simulation also runs a
// variable-step one when no block has continuous states.
enum class ModelUse { Build, Simulate };

// Compiles `spec` (its parameters move into the instances). Returns nothing when a diagnostic
// is an error. `max_width` bounds each port, `max_total_width` all ports of the model together.
std::unique_ptr<CompiledModel> compile(ModelSpec spec, const ModuleLoader& loader, Diagnostics& diagnostics,
                                       int64_t max_width = kDefaultMaxWidth,
                                       int64_t max_total_width = kDefaultMaxTotalWidth, ModelUse use = ModelUse::Build);

}  // namespace sfhost::model

namespace sfhost::model {

// Where a build's time went, in seconds of the steady clock.
struct BuildTimes {
    double read = 0.0;       // the variables files and the model file into the tree
    double interpret = 0.0;  // the tree flattened, the masks and parameters evaluated
    double compile = 0.0;
};

struct ModelBuild {
    Diagnostics diagnostics;
    std::unique_ptr<CompiledModel> model;  // nothing when a diagnostic is an error
    BuildTimes seconds;
};

// Runs the variables files in order into the base workspace, reads the model file, interprets
// and compiles the model. Library links are looked up in the model's own folder, then in
// `library_folders`. Throws MdlError when a file cannot be read or is not in its format.
ModelBuild buildModel(const std::filesystem::path& model_file, const std::vector<std::filesystem::path>& vars_files,
                      const ModuleLoader& loader, int64_t max_width = kDefaultMaxWidth,
                      int64_t max_total_width = kDefaultMaxTotalWidth, ModelUse use = ModelUse::Build,
                      const std::vector<std::filesystem::path>& library_folders = {});

// The folders library links are looked up in for `model_file`: its own folder, then the others.
LibraryPath libraryPath(const std::filesystem::path& model_file, const std::vector<std::filesystem::path>& others);

}  // namespace sfhost::model
