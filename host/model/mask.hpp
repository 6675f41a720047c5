// Masks: the dialog a masked block or subsystem puts in front of its content, and the workspace
// its values make for the blocks under it.
//
// A mask is read from any of the forms a model file stores: the old fields on the block
// (MaskVariables "pin=@1;mode=&2;", MaskPromptString "Pin|Mode", MaskStyleString
// "edit,popup(Input|Output)", MaskValueString "13|Input", MaskInitialization), the newer
// `Object { $ClassName "Simulink.Mask" ... }` record, or the `Mask` record of the XML files
// (`MaskParameter` records with Name, Type, Evaluate, Prompt, Value). Evaluation turns its
// values into variables: edit parameters as expressions (text when not evaluated), a popup as the
// index of its choice (its text when not evaluated), a checkbox as 1/0 ('on'/'off' when not
// evaluated); then the initialization code's assignments.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "diagnostics.hpp"
#include "mdl_reader.hpp"
#include "param_parser.hpp"
#include "workspace.hpp"

namespace sfhost::model {

struct MaskParameter {
    std::string name;                  // the variable it sets
    std::string prompt;                // as the dialog shows it
    std::string style = "edit";        // edit, popup, checkbox, ...
    std::vector<std::string> choices;  // popup
    bool evaluate = true;              // false: the value is taken as text
    std::string value;                 // as stored (the instance's value for a library link)
};

struct Mask {
    std::string block;            // full path of the masked block
    int line = 0;                 // where diagnostics point
    size_t parent = 0;            // the workspace its values are evaluated in: 0 base, k mask k - 1
    std::vector<MaskParameter> parameters;  // in mask order
    std::string initialization;   // assignments run after the parameters
};

// The mask `block` carries, or nothing. `evaluate_default` is the file's default for a parameter
// that does not say whether it is evaluated.
std::optional<Mask> readMask(const MdlRecord& block, bool evaluate_default);

// Whether the file's mask parameter defaults (MaskParameterDefaults, or the MaskParameter of
// MaskDefaults) evaluate a parameter: true unless they say Evaluate off.
bool evaluateByDefault(const MdlRecord& top);

// Fills the mask's workspace (whose parent is the workspace the mask sits in): its parameters,
// each evaluated in the parent, then its initialization code's assignments run in it. A value
// that does not evaluate is an error naming the masked block, the parameter and its prompt; a
// statement of the initialization the host does not run is a warning naming the mask and the
// statement, and the rest runs.
void evaluateMask(const Mask& mask, Workspace& workspace, Diagnostics& diagnostics);

}  // namespace sfhost::model
