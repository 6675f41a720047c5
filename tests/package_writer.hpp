// The test side's package writer: a classic model text written as the XML parts of a package,
// and the parts as an .slx zip or as a text package. The readers must give back the tree the
// classic text gives, so the writer follows the saved files' shape: blocks with their BlockType,
// Name and SID as attributes, fields as `<P Name="Key">`, lines by SID (`23#out:1`), objects of a
// configuration set as `<Object ClassName=...>`.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace sfb_test {

enum class PackageLayout {
    Single,  // everything in simulink/blockdiagram.xml, the sets under <ConfigurationSet> (early .slx)
    Split,   // configSet0.xml + configSetInfo.xml, bddefaults.xml, one part per system (newer releases)
};

using Parts = std::vector<std::pair<std::string, std::string>>;  // name (no leading '/'), content

// The parts of the model in `classic` (classic text). Blocks without an SID get one, numbered
// from 1 in file order, so that lines can name them.
Parts packageParts(const std::string& classic, PackageLayout layout, const std::string& release = "R2024a");

// The parts zipped (deflated, with fixed times, so the same parts give the same bytes).
std::string slxBytes(const Parts& parts);
// The parts framed as a text package; `binary` parts are added as BASE64 parts.
std::string textPackage(const Parts& parts, const std::string& release = "R2024a", const Parts& binary = {});

// "a b" -> "a@20@b": the escape of a text package's part names.
std::string escapePartName(const std::string& name);

}  // namespace sfb_test
