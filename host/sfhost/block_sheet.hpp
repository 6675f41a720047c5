// A block's data sheet as its module describes it: the frame's sfbSheet, read from the method
// table the module hands over, copied into host-side values and checked, plus the module's
// exported entry points. The renderings of the sheets: the data sheet (text, JSON, Markdown)
// and the block library file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "module_loader.hpp"

namespace sfhost::cli {

struct SheetParam {
    std::optional<std::string> name;  // none for a parameter counted and never read
    std::string feeds;                // "entry", "sample period", "run-time parameter", "nothing"
    std::string read;                 // "scalar", "list", "first element", "not read"
    int entry = -1;                   // the record entry it feeds, or -1
    int runtime_type = -1;            // the run-time parameter's data-type id, or -1
};

struct SheetEntry {
    std::string name;
    std::string kind;  // "int32", "double", "uint8", "real vector"
};

struct BlockSheet {
    std::string sfunction;
    std::string subsystem;
    std::string purpose;
    std::vector<SheetParam> params;
    int inputs = 0;
    int outputs = 0;
    std::string output_width;   // "dynamic", "fixed", "parameter", "half parameter"
    int output_width_value = 0;
    std::string sample_time;    // "inherited", "last parameter", "last parameter if positive"
    std::string output;         // "none", "first element", "whole width", "first parameter copy"
    std::vector<SheetEntry> entries;  // empty: no record
    std::string tunability;
    unsigned options = 0;
    std::vector<std::string> entry_points;  // the module's exported symbols
};

// The module's data sheet; nothing when its frame hands over none. Throws LoadError when the
// description is not a data sheet of this layout or breaks its own rules.
std::optional<BlockSheet> readSheet(const Module& module);

// The purpose as a sentence: "One digital input pin of the target board."
std::string purposeSentence(const BlockSheet& sheet);

// "sfblocks/Digital/PinSense": where the block lies in the block library.
std::string libraryPath(const BlockSheet& sheet);

// The mask of the library block: the prompt and default value of a named parameter, e.g.
// "GPIO port" and "0" for GPIO_Port. Defaults are values every block builds with: 0, [0] for a
// list, -1 (inherited) for a sample period, and a width of 1 for a parameter that sizes the
// outputs.
std::string maskPrompt(const std::string& name);
std::string maskDefault(const BlockSheet& sheet, size_t position);

// Renderings. Text and Markdown for people; JSON for scripts (the contract in the README).
std::string sheetText(const BlockSheet& sheet);
std::string sheetMarkdown(const std::vector<BlockSheet>& sheets);
nlohmann::ordered_json sheetJson(const BlockSheet& sheet);

// The block library `name` in the classic text format: one SubSystem per subsystem, each
// holding one masked S-Function block per sheet of that subsystem, in the order given.
std::string blockLibrary(const std::vector<BlockSheet>& sheets, const std::string& name = "sfblocks");

}  // namespace sfhost::cli
