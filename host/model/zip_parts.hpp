// The .slx container's zip is read by a library of its own, libsfzip.so, which the host loads
// when it reads its first .slx (loadZipReader). The zip library it links brings a cryptography
// library along, whose loading would otherwise make up most of every sfhost process's start-up,
// whatever the process does.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mdl_reader.hpp"
#include "xml_tree_reader.hpp"

namespace sfhost::model {

// Why a zip could not be read: the part it concerns ("" for the zip as a whole) and what is
// wrong with it.
struct ZipFailure {
    std::string part;
    std::string message;
};

// Reads the XML parts and relationships of the zip `bytes` into `parts` within `limits`
// (every bound checked on the zip's directory before anything is inflated); false with
// `failure` set when it cannot. Only the standard library's exceptions pass through it.
using ReadZipParts = bool (*)(std::string_view bytes, const MdlLimits& limits, std::vector<OpcPart>& parts,
                              ZipFailure& failure);

// The library's file name and the name its reader is exported under.
inline constexpr const char* kZipLibrary = "libsfzip.so";
inline constexpr const char* kReadZipParts = "sfhostReadZipParts";

}  // namespace sfhost::model
