// What `sfhost inspect` prints: the JSON document and the readable report.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "inspection.hpp"

namespace sfhost {

// A double as JSON: a number, or "NaN", "Inf", "-Inf".
nlohmann::ordered_json jsonNumber(double value);

// The inspect document for an instance after a run (see README, "inspect --json").
nlohmann::ordered_json inspectionJson(const Instance& instance, const Inspection& run);

// The document for a module that could not be loaded or checked.
nlohmann::ordered_json loadFailureJson(const std::string& sfunction, const std::string& error);

// The record entries (null when no record) and the run-time parameters.
nlohmann::ordered_json recordJson(const SimStruct& S);
nlohmann::ordered_json runtimeParamsJson(const SimStruct& S);

// A document as the program prints it, indented by 2. Text from the command line or a module
// (a name, a folder, a block's message) need not be UTF-8: bytes that are not are written as
// U+FFFD, so that the output is always valid JSON.
std::string jsonText(const nlohmann::ordered_json& document);

// The same information as readable text.
std::string inspectionText(const Instance& instance, const Inspection& run);

}  // namespace sfhost
