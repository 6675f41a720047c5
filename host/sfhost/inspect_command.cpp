// `sfhost inspect` and `sfhost rtw`: one block instance through the whole life cycle.
#include <unistd.h>

#include <functional>
#include <iostream>
#include <memory>

#include "commands.hpp"
#include "inspection.hpp"
#include "param_parser.hpp"
#include "record_writer.hpp"
#include "report.hpp"

namespace sfhost::cli {

namespace {

// addOptions binds the command-line options to these fields by reference, so an object must stay
// in place from then until the command has run. A field whose option is not given keeps the
// default written here.
struct InspectArgs {
    bool json = false;
    int steps = 2;
    std::vector<std::string> paths;
    std::vector<std::string> output_widths;
    std::vector<std::string> input_widths;
    bool refuse_inputs = false;
    bool refuse_outputs = false;
    bool fail_writer = false;
    bool refuse_runtime_params = false;
    int64_t max_width = kDefaultMaxWidth;
};

// "PORT=W" with a port from 0 and a width from 0.
std::map<int_T, int_T> parseWidths(const std::vector<std::string>& items, const char* option) {
    std::map<int_T, int_T> widths;
    for (const std::string& item : items) {
        const auto eq = item.find('=');
        int port = -1;
        long long width = -1;
        try {
            // stoi and stoll stop at the first character they cannot use, so the count of
            // characters read is compared with the length of the piece. "0=4" passes with 1 and 1;
            // "0=4k" fails because 1 of 2 characters was read.
            size_t used = 0;
            // Thrown only to reach the catch below, which gives all malformed items the same
            // message. A number too large for stoi or stoll ends there too.
            if (eq == std::string::npos) {
                throw std::invalid_argument("no =");
            }
            port = std::stoi(item.substr(0, eq), &used);
            if (used != eq) {
                throw std::invalid_argument("port");
            }
            // Read as long long so that a width such as 3000000000 still parses and gets the range
            // message below, not the one about syntax.
            width = std::stoll(item.substr(eq + 1), &used);
            if (used != item.size() - eq - 1) {
                throw std::invalid_argument("width");
            }
        } catch (const std::exception&) {
            throw UsageError(std::string(option) + " " + quote(item) + ": expected PORT=WIDTH, e.g. 0=4");
        }
        if (port < 0 || width < 0 || width > std::numeric_limits<int_T>::max()) {
            throw UsageError(std::string(option) + " " + quote(item) +
                             ": the port counts from 0 and the width must be between 0 and 2147483647");
        }
        // The range check above makes this cast lossless. When a port is given twice the last
        // width stands: 0=4 and then 0=8 leaves 8.
        widths[port] = static_cast<int_T>(width);
    }
    return widths;
}

void addOptions(CLI::App* sub, InspectArgs& args, bool with_json) {
    if (with_json) {
        sub->add_flag("--json", args.json, "print the JSON document instead of the readable report");
    }
    sub->add_option("--steps", args.steps, "simulation steps to run (default 2)")->check(CLI::Range(0, 1000000));
    // An option bound to a vector would otherwise go on taking arguments: in "--path dir NAME" it
    // would swallow NAME as a second folder. The two width options need allow_extra_args(false)
    // for the same reason.
    sub->add_option("--path", args.paths, "a folder to search for modules first (repeatable)")
        ->allow_extra_args(false);
    sub->add_option("--width", args.output_widths,
                    "PORT=W: settle dynamically sized output PORT (from 0) to W elements (repeatable)")
        ->allow_extra_args(false);
    sub->add_option("--input-width", args.input_widths,
                    "PORT=W: settle dynamically sized input PORT (from 0) to W elements (repeatable)")
        ->allow_extra_args(false);
    addMaxWidthOption(sub, args.max_width, "largest port width the host allocates (default 16777216)");
    sub->add_flag("--refuse-inputs", args.refuse_inputs, "fault injection: refuse the input port count");
    sub->add_flag("--refuse-outputs", args.refuse_outputs, "fault injection: refuse the output port count");
    sub->add_flag("--fail-writer", args.fail_writer, "fault injection: the record writer fails");
    sub->add_flag("--refuse-runtime-params", args.refuse_runtime_params,
                  "fault injection: refuse the run-time parameter count");
    sub->prefix_command();  // NAME and everything after it are positional: "-0.2" is a value
    sub->footer(moduleCommandFooter());
}

// The order of the members matters. They are destroyed in reverse, so the instance goes before the
// module it was built from. Holding the module by pointer also keeps its address fixed when a
// Prepared is moved into the variant that prepare returns.
struct Prepared {
    std::unique_ptr<Module> module;
    std::unique_ptr<Instance> instance;
    InspectOptions options;
};

// Loads the module and parses the parameters; the module failing to load returns the message.
std::variant<Prepared, std::string> prepare(CLI::App* sub, const InspectArgs& args) {
    // These are the arguments prefix_command() left unparsed: NAME first, then the parameters.
    std::vector<std::string> rest = sub->remaining();
    if (rest.empty()) {
        throw UsageError(sub->get_name() + ": missing the S-function NAME");
    }
    const std::string name = rest.front();
    if (name.starts_with("-")) {
        // NAME never starts with a dash: this is an option the command does not know.
        throw UsageError(sub->get_name() + ": unknown option " + quote(name) + " (options come before NAME)");
    }
    std::vector<mx::MxPtr> params;
    // Element 0 is NAME, so i is also the parameter's number as the user counts it, and the error
    // message can use it directly. Parameters are parsed before the module is loaded, so a bad one
    // is reported even if the module does not exist.
    for (size_t i = 1; i < rest.size(); ++i) {
        try {
            params.push_back(parseLiteral(rest[i]));
        } catch (const ParseError& e) {
            throw UsageError("parameter " + std::to_string(i) + " " + quote(rest[i]) + ": " + e.what());
        }
    }
    Prepared p;
    p.options.steps = args.steps;
    p.options.output_widths = parseWidths(args.output_widths, "--width");
    p.options.input_widths = parseWidths(args.input_widths, "--input-width");
    // Filled by position: these four must stay in the order in which the faults type declares its
    // fields.
    p.options.faults = {args.refuse_inputs, args.refuse_outputs, args.fail_writer, args.refuse_runtime_params};
    p.options.max_width = args.max_width;
    try {
        ModuleLoader loader(modulePath(args.paths));
        p.module = std::make_unique<Module>(loader.load(name));
    } catch (const LoadError& e) {
        // Returned and not thrown, unlike the usage errors above, because the caller may still
        // have to print a document about the failed load.
        return std::string(e.what());
    }
    p.instance = std::make_unique<Instance>(*p.module, name, std::move(params), p.options.faults,
                                            p.options.max_width);
    return p;
}

}  // namespace

namespace {

// The library's own modules: <prefix>/lib/sfblocks/modules for an installed program,
// <build>/modules in the build tree (where the installed folder does not exist).
std::filesystem::path ownModules() {
    // The calls here take an error code, so an unreadable link or a missing folder leads to the
    // next choice and throws nothing. If the program cannot find its own path, "modules" is taken
    // relative to the working directory.
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return "modules";
    }
    const auto installed = (self.parent_path() / SFHOST_INSTALLED_MODULES).lexically_normal();
    if (std::filesystem::is_directory(installed, ec)) {
        return installed;
    }
    // One parent_path() drops the program's file name and the next its folder, so /b/bin/sfhost
    // gives /b/modules.
    return self.parent_path().parent_path() / "modules";
}

}  // namespace

std::vector<std::filesystem::path> modulePath(const std::vector<std::string>& extra) {
    // The folders given by the user go first because the first folder that holds a module wins.
    // The list command takes its folders from here too, so its order matches the one used for
    // loading.
    std::vector<std::filesystem::path> path(extra.begin(), extra.end());
    const auto fallback = ownModules();
    for (auto& folder : defaultSearchPath(fallback)) {
        path.push_back(std::move(folder));
    }
    return path;
}

namespace {

// Loads the module, drives the instance through its life cycle and hands the result to `print`.
// `print_load_failure` sees the module's name and why it did not load.
int runOneChecked(CLI::App* sub, const InspectArgs& args,
                  const std::function<void(const std::string&, const std::string&)>& print_load_failure,
                  const std::function<void(const Instance&, const Inspection&)>& print) {
    auto prepared = prepare(sub, args);
    if (auto* error = std::get_if<std::string>(&prepared)) {
        // prepare throws when there are no arguments, so once it has returned, front() is there to
        // read.
        print_load_failure(sub->remaining().front(), *error);
        std::cerr << "sfhost: " << *error << "\n";
        return kUsage;
    }
    // A reference into the variant: prepared must live until the end of the function, since it
    // owns the module and the instance that print reads.
    auto& p = std::get<Prepared>(prepared);
    // inspect runs while the arguments are evaluated, so print sees the instance after its life
    // cycle. The report is printed even when the block failed; its error then follows on standard
    // error and sets the status.
    print(*p.instance, inspect(*p.instance, p.options));
    if (p.instance->error()) {
        std::cerr << "sfhost: " << *p.instance->error() << "\n";
        return kDiagnostic;
    }
    return kOk;
}

// runOneChecked, with memory that runs out (a huge literal, a block's report) a diagnostic.
int runOne(CLI::App* sub, const InspectArgs& args,
           const std::function<void(const std::string&, const std::string&)>& print_load_failure,
           const std::function<void(const Instance&, const Inspection&)>& print) {
    // Only running out of memory is handled here; a UsageError passes through to the caller.
    try {
        return runOneChecked(sub, args, print_load_failure, print);
    } catch (const std::bad_alloc&) {
        // Memory may run out before prepare has checked for NAME, so the list is tested again
        // before front() is used.
        return outOfMemory("reading the parameters of, driving or reporting S-function " +
                           quote(sub->remaining().empty() ? "" : sub->remaining().front()));
    }
}

}  // namespace

Runner addInspect(CLI::App& app) {
    // Shared because the options write into it during parsing and the returned runner reads it
    // later, both after this function has ended. sub is a plain pointer into app, so app must
    // outlive the runner.
    auto args = std::make_shared<InspectArgs>();
    CLI::App* sub = app.add_subcommand("inspect", "drive one block through its life cycle and report what it declares, "
                                                  "writes and exports");
    addOptions(sub, *args, true);
    return [sub, args]() {
        return runOne(
            sub, *args,
            [&](const std::string& name, const std::string& error) {
                // In text mode a failed load leaves standard output empty; runOneChecked writes
                // the message to standard error in both modes.
                if (args->json) {
                    std::cout << jsonText(loadFailureJson(name, error)) << "\n";
                }
            },
            [&](const Instance& instance, const Inspection& run) {
                std::cout << (args->json ? jsonText(inspectionJson(instance, run)) + "\n" : inspectionText(instance, run));
            });
    };
}

Runner addRtw(CLI::App& app) {
    auto args = std::make_shared<InspectArgs>();
    CLI::App* sub = app.add_subcommand("rtw", "print only the block's code-generation record in .rtw text "
                                              "(nothing when it writes none)");
    // Without the JSON flag args->json stays false, and the callbacks below do not look at it.
    addOptions(sub, *args, false);
    return [sub, args]() {
        return runOne(
            sub, *args, [](const std::string&, const std::string&) {},
            [](const Instance& instance, const Inspection&) {
                // The record is read from the instance's final state, so the Inspection is not
                // needed. The run-time parameters are rendered after it, whether or not there was
                // a record.
                const SimStruct& S = instance.state();
                if (S.record) {
                    std::cout << renderRecord(*S.record);
                }
                std::cout << renderRuntimeParams(S.runtime_params);
            });
    };
}

}  // namespace sfhost::cli
