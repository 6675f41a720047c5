/*
 * Runs a row of the block table through a loaded module and compares what the host recorded with
 * the row's expectations. The row's literals become dialog parameters, the host's inspection
 * drives the life cycle, and the helpers turn the resulting state into short strings that match
 * the row's notation. The error and the stage are compared for each row, optional fields when set,
 * and the size declarations once the set-up has finished.
 */
#include "block_cases.hpp"

#include <set>

#include "test_support.hpp"

namespace sfb_test {

namespace {

// Gives "3 3 3" for three parameters and an empty string for none, with the same spacing as
// attributeWords() so that the two compare equal.
std::string defaultAttributes(size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        out += i == 0 ? "3" : " 3";
    }
    return out;
}

std::string attributeWords(const SimStruct& S) {
    std::string out;
    for (int word : S.decl.param_attributes) {
        out += (out.empty() ? "" : " ") + std::to_string(word);
    }
    return out;
}

std::string settledWidths(const SimStruct& S) {
    std::string out = "in";
    // With no ports the label stands alone, so a block with one output of width 4 gives "in out
    // 4".
    for (int_T w : S.inputWidths()) {
        out += " " + std::to_string(w);
    }
    out += " out";
    for (int_T w : S.outputWidths()) {
        out += " " + std::to_string(w);
    }
    return out;
}

// "-name" for a skeleton method the module lacks, "+name" for one it adds, in name order.
std::string methodsAgainstSkeleton(const sfhost::Module& module) {
    static const std::set<std::string> skeleton = {
        "mdlDerivatives", "mdlInitializeConditions", "mdlInitializeSampleTimes", "mdlInitializeSizes",
        "mdlOutputs", "mdlRTW", "mdlStart", "mdlTerminate", "mdlUpdate"};
    const auto names = module.methodNames();
    const std::set<std::string> defined(names.begin(), names.end());
    // The union is a sorted set, so names come out in alphabetical order whatever their sign; a
    // name on both sides is skipped.
    std::set<std::string> all = skeleton;
    all.insert(defined.begin(), defined.end());
    std::string out;
    for (const auto& name : all) {
        const bool in_skeleton = skeleton.contains(name);
        if (in_skeleton != defined.contains(name)) {
            out += (out.empty() ? "" : " ") + std::string(in_skeleton ? "-" : "+") + name;
        }
    }
    return out;
}

}  // namespace

TEST_P(BlockTable, Row) {
    const BlockCase& c = GetParam();
    // Injected faults and the width limit go in at construction, because they already affect the
    // size set-up.
    sfhost::Instance instance(libraryModule(c.sfunction), c.sfunction, parse(c.params), c.options.faults,
                              c.options.max_width);
    const sfhost::Inspection run = sfhost::inspect(instance, c.options);
    const SimStruct& S = instance.state();

    // A row without an error expects none, so an unexpected diagnostic cannot pass unnoticed.
    EXPECT_EQ(instance.error().value_or(""), c.error);
    EXPECT_STREQ(sfhost::stageName(run.stage), sfhost::stageName(c.stage));
    if (c.ports) {
        EXPECT_EQ(describePorts(S), *c.ports);
    }
    if (c.sample_time) {
        EXPECT_EQ(describeSampleTime(S), *c.sample_time);
    }
    if (c.inheritance) {
        EXPECT_EQ(S.model_reference_default_inheritance, *c.inheritance);
    }
    if (c.outputs) {
        EXPECT_EQ(describeOutputs(run), *c.outputs);
    }
    if (c.record) {
        EXPECT_EQ(describeRecord(S), *c.record);
    }
    if (c.runtime) {
        EXPECT_EQ(describeRuntimeParams(S), *c.runtime);
    }
    if (c.settled) {
        EXPECT_EQ(settledWidths(S), *c.settled);
    }
    if (c.methods) {
        EXPECT_EQ(methodsAgainstSkeleton(instance.module()), *c.methods);
    }
    if (S.decl.num_sample_times) {  // the size set-up ran to its end
        // A row that leaves the attributes out demands 3 for each parameter it passes.
        EXPECT_EQ(attributeWords(S), c.attributes.value_or(defaultAttributes(c.params.size())));
        EXPECT_EQ(S.decl.options, c.options_word);
        EXPECT_EQ(S.decl.num_sample_times, 1);
        EXPECT_EQ(S.decl.continuous_states, 0);
        EXPECT_EQ(S.decl.discrete_states, 0);
        EXPECT_EQ(S.decl.rwork, 0);
        EXPECT_EQ(S.decl.iwork, 0);
        EXPECT_EQ(S.decl.pwork, 0);
        EXPECT_EQ(S.decl.modes, 0);
        EXPECT_EQ(S.decl.nonsampled_zcs, 0);
        EXPECT_EQ(S.decl.sim_state_compliance, USE_DEFAULT_SIM_STATE);
    } else if (c.attributes) {  // a set-up that stopped early may have declared them already
        EXPECT_EQ(attributeWords(S), *c.attributes);
    }
}

}  // namespace sfb_test
