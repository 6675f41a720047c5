// The help footers: argument and parameter syntax, the module path and the exit statuses.
#include "commands.hpp"

namespace sfhost::cli {

namespace {

// The promise that everything after NAME is a parameter rests on prefix_command() in addOptions;
// change the two together.
constexpr const char* kArguments =
    "Arguments (after the options):\n"
    "  NAME   the S-function name: a letter, then letters, digits or underscores, at most 63\n"
    "         characters; the module NAME.so is looked up on the module path\n"
    "  PARAM  one dialog parameter per argument, a MATLAB expression; everything after NAME\n"
    "         is a parameter, so -0.2 is a value and not an option\n";

// Shared by all three footers below. The doubled backslash among the operators prints as one.
constexpr const char* kParameterSyntax =
    "Parameter syntax:\n"
    "  numbers (3, -0.5, 1e10, .5, 0x1F, 0b101u16, 2i), NaN, Inf, true, false, 'text', [],\n"
    "  matrices ([1 2 3], [1; 2], [1 2; 3 4]), cells ({1, 'a'}), operators (+ - * / \\ ^ .* ./\n"
    "  .^ ' == ~= < > & | && || ~), ranges (1:8, 0:0.5:2), indexing (v(end), m(2,:), c{1},\n"
    "  s.a), and the functions of the README's table (int8(...), zeros(1,8), struct('name', value)).\n"
    "  Quote parameters with blanks, quotes or brackets for the shell: '[1 2; 3 4]' \"'text'\"\n";

// Written by hand to match what the runners return: kUsage when the module does not load,
// kDiagnostic when the instance holds an error. Nothing ties the text to those constants, so a
// change to either needs the other.
constexpr const char* kExitStatus =
    "Exit status:\n"
    "  0  the host reported no diagnostic\n"
    "  1  the host reported a diagnostic (printed on standard error, naming the block)\n"
    "  2  a usage error, an unknown or unloadable module, or a parameter that does not parse\n";

// The order described for --vars is the one readFlat keeps: every variables file is read into the
// workspace before the model is loaded.
constexpr const char* kModelFiles =
    "Model files:\n"
    "  MODEL  a model saved as classic text (.mdl), as a text package (.mdl) or as .slx,\n"
    "         recognised by its content: Model { Name, Solver, FixedStep, StopTime,\n"
    "         System { Block { ... } Line { ... } } }, with S-Function blocks (FunctionName,\n"
    "         Parameters: parameters separated by commas) and Constant, Ground, Terminator,\n"
    "         Scope, Mux and Demux blocks, in subsystems at any depth, with Inport/Outport,\n"
    "         Goto/From, enable and trigger ports, masks and library links (Reference blocks;\n"
    "         a library LIB is LIB.slx or LIB.mdl in the model's folder, a --path folder,\n"
    "         $SFHOST_PATH, or the installed block library's and examples' folders)\n"
    "  --vars a script of assignments (name = expr, s.field = expr, v(3) = expr), read\n"
    "         before the model's PreLoadFcn, PostLoadFcn and InitFcn; repeatable, read in\n"
    "         order. Every value in the model is an expression evaluated in that workspace.\n"
    "         Both must be regular files.\n";

// Differs from kExitStatus in that warnings alone still count as success, which is why readFlat
// asks hasErrors() and not whether there are any messages.
constexpr const char* kModelExitStatus =
    "Exit status:\n"
    "  0  the model built (and ran) without error; warnings go to standard error\n"
    "  1  the model has errors (each printed as FILE:LINE: error: message, or\n"
    "     FILE:PART:LINE for a part of a package) or an output\n"
    "     could not be written\n"
    "  2  a usage error (an output that is the model or the variables file included), or a\n"
    "     model or variables file that cannot be read or is not in its format\n";

}  // namespace

// SFHOST_INSTALLED_MODULES is joined to its neighbours as adjacent string literals, so it must
// expand to a literal. ownModules looks in the same macro's folder, and modulePath builds the
// search order told here. The list command also uses this text in its own footer.
std::string modulePathHelp() {
    return "Module path:\n"
           "  each --path folder in order, then the folders of $SFHOST_PATH (separated by colons),\n"
           "  then the library's own modules: " SFHOST_INSTALLED_MODULES
           " next to this program when\n"
           "  installed, ../modules in the build tree. The first folder holding NAME.so wins.\n";
}

std::string moduleCommandFooter() {
    // The first operand must be a std::string, since two character pointers cannot be added. Each
    // section ends with its own line break, so the "\n" between sections yields a blank line.
    return std::string(kArguments) + "\n" + kParameterSyntax + "\n" + modulePathHelp() + "\n" + kExitStatus;
}

// The counterpart for commands that take a model: the file formats replace the NAME and PARAM
// section, and the statuses are those of a model run.
std::string modelCommandFooter() {
    return std::string(kModelFiles) + "\n" + kParameterSyntax + "\n" + modulePathHelp() + "\n" + kModelExitStatus;
}

// The exit statuses are worded anew here because the program has both kinds of command, and one
// number covers the cases of both. A status added to either list above belongs here as well.
std::string programHelpFooter() {
    return std::string("Run 'sfhost COMMAND --help' for the options of a command.\n\n") + kParameterSyntax +
           "\n" + modulePathHelp() + "\n" +
           "Exit status:\n"
           "  0  no diagnostic\n"
           "  1  a diagnostic: the host's or a block's, a model's errors, or output that could not\n"
           "     be written (printed on standard error)\n"
           "  2  a usage error, an unknown or unloadable module, a parameter that does not parse,\n"
           "     or a model or variables file that cannot be read or is not in its format\n";
}

}  // namespace sfhost::cli
