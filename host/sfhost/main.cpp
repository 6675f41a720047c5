// sfhost: the stand-in host that drives S-function modules without the modelling platform.
#include <algorithm>
#include <iostream>
#include <map>
#include <string>

#include "atomic_file.hpp"
#include "commands.hpp"
#include "instance.hpp"

namespace {

int program(int argc, char** argv) {
    using namespace sfhost::cli;
    CLI::App app{"sfhost: load S-function block modules and drive them through the S-function "
                 "life cycle, without the modelling platform."};
    app.require_subcommand(1);
    app.set_version_flag("--version", "sfhost " SFHOST_VERSION, "print the version and exit");
    app.footer(programHelpFooter());
    std::map<CLI::App*, Runner> runners;
    // Each factory adds one subcommand to the app, and get_subcommands with an empty filter lists
    // them in the order added, so back() is the one just made. Its pointer is the key that finds
    // its Runner after parsing.
    auto add = [&](Runner (*factory)(CLI::App&)) {
        Runner runner = factory(app);
        runners[app.get_subcommands({}).back()] = std::move(runner);
    };
    add(addInspect);
    add(addRtw);
    add(addBuild);
    add(addSim);
    add(addList);
    add(addSheet);
    add(addRead);
    const auto known = [&](const std::string& word) {
        return std::any_of(runners.begin(), runners.end(), [&](const auto& r) { return r.first->check_name(word); });
    };
    // Checked ahead of the parser, so that a mistyped command gets an error listing the commands.
    // A first argument that starts with '-' is left to the parser.
    if (argc > 1 && argv[1][0] != '-' && !known(argv[1])) {
        throw UsageError(std::string("unknown command '") + argv[1] +
                         "' (the commands: inspect, rtw, build, sim, list, sheet, read; see sfhost --help)");
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {  // --help, --version
        // Success derives from ParseError, so it has to be caught first; otherwise --help would
        // end with kUsage.
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return kUsage;
    }
    // Without an argument get_subcommands gives the parsed ones: exactly one, by
    // require_subcommand(1), so the loop returns on its first pass.
    for (CLI::App* sub : app.get_subcommands()) {
        return runners.at(sub)();
    }
    return kUsage;
}

}  // namespace

int main(int argc, char** argv) {
    sfhost::setExitCleanup(&sfhost::cli::removePendingFiles);
    return sfhost::cli::flushOutput(sfhost::cli::runCommand([&] { return program(argc, argv); }));
}
