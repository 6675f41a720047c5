// The sfhost commands. Each registers its subcommand and options on the application and
// returns the function that runs it; the function returns the exit status.
#pragma once

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "mdl_reader.hpp"

namespace sfhost::cli {

// Exit statuses.
inline constexpr int kOk = 0;           // no host diagnostic
inline constexpr int kDiagnostic = 1;   // the host reported a diagnostic
inline constexpr int kUsage = 2;        // usage error, unknown or unloadable module, bad parameter

// A usage error with its message; main prints it and exits with kUsage.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using Runner = std::function<int()>;

// Runs a command and returns its exit status. A UsageError is printed and gives kUsage; memory
// that runs out is "out of memory"; any other exception is printed as an internal error and
// gives kDiagnostic, so that no failure a command leaves unhandled ends the program with an abort.
int runCommand(const Runner& run);

// "sfhost: out of memory while WHAT" on standard error; returns kDiagnostic. For the commands,
// which name what they were reading or building.
int outOfMemory(const std::string& what);

// The exit status once everything written to standard output has reached it: a write that
// failed there (a full disk, a full device) is a diagnostic, never success.
int flushOutput(int status);

// Writes `text` to standard output when `file` is empty, else into `file` atomically. A file
// that cannot be written is reported on standard error and gives false.
bool writeOutput(const std::string& file, const std::string& text);
// The same for a text made piece by piece: `produce` hands each piece to the sink it is given
// as it is made, so that the text is never held whole (the file still appears whole or not at
// all).
using PieceSink = std::function<void(std::string_view)>;
bool writeOutput(const std::string& file, const std::function<void(const PieceSink&)>& produce);

// Module folders: each --path in order, then $SFHOST_PATH, then the library's own modules:
// the installed folder next to this program (SFHOST_INSTALLED_MODULES, relative to its folder)
// when it exists, else the build tree's modules/ folder.
std::vector<std::filesystem::path> modulePath(const std::vector<std::string>& extra);

// `inspect` and `rtw`.
Runner addInspect(CLI::App& app);
Runner addRtw(CLI::App& app);

// `build` and `sim`: whole models.
Runner addBuild(CLI::App& app);
Runner addSim(CLI::App& app);

// `read`: a model as stored, in any container, loading no module. The text and JSON forms are
// also what tests compare across containers.
Runner addRead(CLI::App& app);
std::string modelTreeText(const model::MdlFile& file, bool layout);
std::string modelTreeJson(const model::MdlFile& file, bool layout);
// `read --flat`: the model after flattening, every block with its evaluated parameters (text,
// or JSON with `json`). Returns the exit status.
int readFlat(const std::string& model, const std::vector<std::string>& vars, const std::vector<std::string>& paths,
             bool json);

// `list`: the modules on the module path with their S-function names and parameter counts.
Runner addList(CLI::App& app);

// Every module file on the module path as (S-function name, file), sorted by name within each
// folder; a name that an earlier folder has is left out, as the host would never load it. Every
// NAME.so counts, whatever it is, so that a folder or a broken link of that name is reported.
std::vector<std::pair<std::string, std::filesystem::path>> modulesOnPath(const std::vector<std::string>& extra);

// `sheet`: the data sheets the modules describe themselves with, and the block library.
Runner addSheet(CLI::App& app);

// --max-width: the largest port width the host allocates, from 0 to the largest int_T.
void addMaxWidthOption(CLI::App* sub, int64_t& value, const std::string& help);

// Help footers: `sfhost --help`; the commands that take NAME [PARAM ...] (arguments, parameter
// syntax, module path, exit statuses); the commands that take a MODEL (its files, parameter
// syntax, module path, exit statuses); the module path alone.
std::string programHelpFooter();
std::string moduleCommandFooter();
std::string modelCommandFooter();
std::string modulePathHelp();

}  // namespace sfhost::cli
