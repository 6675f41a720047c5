/*
 * Turns simulation state and results into short strings that tests can compare with a literal, and
 * hands out modules from one cache. Each describe function reads the instance or run it is given
 * without changing it, and absent data becomes a marker or an empty string rather than an error.
 * Lists of values, ports, record entries and parameters share one joining helper.
 */
#include "test_support.hpp"

#include "record_writer.hpp"
#include "runtime_param.hpp"

namespace sfb_test {

namespace {

const sfhost::Module& cached(const std::string& folder, const std::string& name) {
    static std::map<std::string, std::unique_ptr<sfhost::Module>> modules;
    // Indexing inserts a null slot on first use. If loading throws, the slot stays null, so the
    // next call for the same key tries again.
    auto& slot = modules[folder + "/" + name];
    if (!slot) {
        slot = std::make_unique<sfhost::Module>(sfhost::ModuleLoader({folder}).load(name));
    }
    // The map owns the module through a pointer, so this reference stays valid as later modules
    // are added.
    return *slot;
}

std::string join(const std::vector<std::string>& items, const char* separator) {
    // The separator goes by position, so an empty first item (an output of width 0) still counts.
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        out += (i == 0 ? "" : separator) + items[i];
    }
    return out;
}

}  // namespace

const sfhost::Module& libraryModule(const std::string& name) { return cached(SFB_MODULE_DIR, name); }
const sfhost::Module& fixtureModule(const std::string& name) { return cached(SFB_FIXTURE_DIR, name); }

std::vector<sfhost::mx::MxPtr> parse(const std::vector<std::string>& literals) {
    std::vector<sfhost::mx::MxPtr> params;
    for (const auto& literal : literals) {
        params.push_back(sfhost::parseLiteral(literal));
    }
    return params;
}

std::string describePorts(const SimStruct& S) {
    auto width = [](const sfhost::PortDecl& p) { return p.width ? std::to_string(*p.width) : "?"; };
    std::string out = "in";
    // Unregistered differs from registered with zero ports: the first gives "in?", the second
    // plain "in".
    if (!S.decl.inputs) {
        out += "?";
    } else {
        for (const auto& p : *S.decl.inputs) {
            out += " " + width(p) + "/" + std::to_string(p.direct_feedthrough);
        }
    }
    out += " out";
    if (!S.decl.outputs) {
        out += "?";
    } else {
        for (const auto& p : *S.decl.outputs) {
            out += " " + width(p);
        }
    }
    return out;
}

std::string describeSampleTime(const SimStruct& S) {
    if (S.sample_times.empty()) {
        return "";
    }
    // Further sample times are ignored, so a test sees just the first pair.
    const auto& st = S.sample_times[0];
    return "[" + (st.period ? sfhost::formatDouble(*st.period) : "?") + ", " +
           (st.offset ? sfhost::formatDouble(*st.offset) : "?") + "]";
}

std::string describeOutputs(const sfhost::Inspection& run) {
    if (run.steps.empty()) {
        return "";
    }
    std::vector<std::string> ports;
    for (const auto& port : run.steps.back()) {
        std::vector<std::string> values;
        for (const auto& v : port) {
            values.push_back(v ? sfhost::formatDouble(*v) : "-");
        }
        // A port with no elements still adds an empty string, keeping later ports in position: {1,
        // 2}, {}, {3} gives "1 2 |  | 3".
        ports.push_back(join(values, " "));
    }
    return join(ports, " | ");
}

std::string describeRecord(const SimStruct& S) {
    if (!S.record) {
        return "none";
    }
    std::vector<std::string> entries;
    for (const auto& e : *S.record) {
        // Vector entries keep their numbers in values rather than value, and carry no type tag.
        if (e.type == SSWRITE_VALUE_VECT) {
            std::vector<std::string> values;
            for (double v : e.values) {
                values.push_back(sfhost::formatDouble(v));
            }
            entries.push_back(std::string(e.name) + "=[" + join(values, ", ") + "]");
            continue;
        }
        std::string kind;
        if (e.dtype_id == SS_DOUBLE) {
            kind = ":double";
        } else if (e.dtype_id == SS_UINT8) {
            kind = ":uint8";
        } else if (e.dtype_id != SS_INT32) {
            kind = ":" + sfhost::dtypeName(e.dtype_id);
        }
        entries.push_back(std::string(e.name) + kind + "=" + sfhost::formatTyped(e.value));
    }
    return join(entries, " ");
}

std::string describeRuntimeParams(const SimStruct& S) {
    std::vector<std::string> out;
    for (const auto& p : S.runtime_params) {
        // Unlike record entries, the type is written even for SS_INT32.
        out.push_back(p.name + ":" + sfhost::dtypeName(p.dtype) + "=" + sfhost::formatTyped(p.value));
    }
    return join(out, " ");
}

}  // namespace sfb_test
