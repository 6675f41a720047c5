// `sfhost sheet`: a block's data sheet, read from its module (the frame describes the block it
// was built for), as text, JSON or Markdown; with --all every module's; --library writes the
// block library file made from the sheets.
#include <algorithm>
#include <iostream>
#include <memory>

#include "block_sheet.hpp"
#include "commands.hpp"
#include "report.hpp"

namespace sfhost::cli {

namespace {

// The command line's values, filled in while CLI11 parses and read later by the runner. An empty
// name means that NAME was not given. At most one of json, markdown and library is true, as
// addSheet makes the flags exclude each other.
struct SheetArgs {
    std::string name;
    bool all = false;
    bool json = false;
    bool markdown = false;
    bool library = false;
    std::string output;
    std::vector<std::string> paths;
};

// Subsystems by name, blocks by name within them: the order of docs/blocks.md and the library.
void sortSheets(std::vector<BlockSheet>& sheets) {
    std::sort(sheets.begin(), sheets.end(), [](const BlockSheet& a, const BlockSheet& b) {
        return std::tie(a.subsystem, a.sfunction) < std::tie(b.subsystem, b.sfunction);
    });
}

// Without --all the caller passes exactly one sheet, which front() relies on. The order of the
// format tests settles nothing, since the flags cannot be combined.
std::string render(const SheetArgs& args, const std::vector<BlockSheet>& sheets) {
    if (args.library) {
        return blockLibrary(sheets);
    }
    if (args.markdown) {
        return sheetMarkdown(sheets);
    }
    if (args.json) {
        if (!args.all) {
            return jsonText(sheetJson(sheets.front())) + "\n";
        }
        // With --all the document is an array even for one sheet or none.
        nlohmann::ordered_json all = nlohmann::ordered_json::array();
        for (const BlockSheet& sheet : sheets) {
            all.push_back(sheetJson(sheet));
        }
        return jsonText(all) + "\n";
    }
    std::string out;
    for (const BlockSheet& sheet : sheets) {
        out += (out.empty() ? "" : "\n") + sheetText(sheet);
    }
    return out;
}

}  // namespace

Runner addSheet(CLI::App& app) {
    // The options write into this struct when the command line is parsed, after addSheet has
    // returned. The copy of the shared pointer in the returned lambda keeps it alive for that.
    auto args = std::make_shared<SheetArgs>();
    CLI::App* sub = app.add_subcommand("sheet", "print a block's data sheet, read from its module; with --all "
                                                "every module's, or the block library made from them");
    sub->add_option("NAME", args->name, "the S-function whose sheet to print");
    sub->add_flag("--all", args->all, "every module on the module path that describes itself");
    auto* json = sub->add_flag("--json", args->json, "a JSON document (an array of them with --all)");
    auto* markdown = sub->add_flag("--markdown", args->markdown, "Markdown, as docs/blocks.md");
    auto* library = sub->add_flag("--library", args->library,
                                  "the block library sfblocks in the classic text model format");
    // Excluding works in both directions in CLI11, so these three calls cover the three pairs.
    json->excludes(markdown)->excludes(library);
    markdown->excludes(library);
    sub->add_option("-o,--output", args->output, "write to this file (atomically) instead of standard output");
    // Each --path takes one value. A vector option would otherwise go on collecting arguments, and
    // in "--path dir NAME" the name would be taken as a second folder.
    sub->add_option("--path", args->paths, "a folder to search for modules first (repeatable)")
        ->allow_extra_args(false);
    sub->footer(
        "Give NAME or --all. A sheet lists the S-function name, the subsystem and the block's place\n"
        "in the block library, one line of purpose, the dialog parameters (position, name, how the\n"
        "block reads each, the library mask's default, what each feeds), the ports, the sample-time\n"
        "and output rules, the record's entries in order, the run-time parameters and the module's\n"
        "exported entry points. With --all, modules that carry no sheet (not built on the block\n"
        "frame) are left out with a note on standard error.\n\n" +
        modulePathHelp() +
        "\nExit status:\n"
        "  0  the sheets were written\n"
        "  1  the module carries no sheet, a module did not load (--all), or the output could not\n"
        "     be written\n"
        "  2  a usage error, an unknown or unloadable module (NAME)\n");
    return [args]() {
        // Both sides are true when NAME and --all are given and both false when neither is, so
        // equality catches the two wrong uses at once.
        if (args->all == !args->name.empty()) {
            throw UsageError("sheet: give either NAME or --all");
        }
        std::vector<BlockSheet> sheets;
        int status = kOk;
        if (args->all) {
            for (const auto& [name, file] : modulesOnPath(args->paths)) {
                // The try sits inside the loop so that a module that fails to load does not stop
                // the others: its error is printed, the remaining sheets are still written, and
                // status remembers the failure. A module without a sheet leaves status alone.
                try {
                    if (auto sheet = readSheet(Module::open(name, file))) {
                        sheets.push_back(std::move(*sheet));
                    } else {
                        std::cerr << "sfhost: " << name << " (" << file.string() << ") carries no data sheet, left out\n";
                    }
                } catch (const LoadError& e) {
                    std::cerr << "sfhost: " << e.what() << "\n";
                    status = kDiagnostic;
                }
            }
            sortSheets(sheets);
        } else {
            std::optional<BlockSheet> sheet;
            try {
                sheet = readSheet(ModuleLoader(modulePath(args->paths)).load(args->name));
            } catch (const LoadError& e) {
                // A module asked for by name that does not load ends the command as a usage error,
                // unlike the same failure under --all.
                throw UsageError(e.what());
            }
            if (!sheet) {
                std::cerr << "sfhost: " << args->name << " carries no data sheet (its module is not built on the "
                          << "block frame)\n";
                return kDiagnostic;
            }
            sheets.push_back(std::move(*sheet));
        }
        // A failed write overrides status; otherwise a load failure from the loop is still
        // returned although the output was written.
        return writeOutput(args->output, render(*args, sheets)) ? status : kDiagnostic;
    };
}

}  // namespace sfhost::cli
