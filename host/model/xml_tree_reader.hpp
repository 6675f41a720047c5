// The XML tree reader: the parts of a package (a text package or an .slx, which hold the same
// parts) turned into the model tree in the classic file's shape.
//
// The block diagram part is found through the package's relationships (`_rels/.rels`), the
// configuration sets through `simulink/configSetInfo.xml`, the block defaults in
// `simulink/bddefaults.xml`, and a system saved as a part of its own (`<System Ref="..."/>`)
// through the relationships of the part that refers to it. An element becomes a record of its
// name, its attributes and its `<P Name="Key">value</P>` children its fields; the configuration
// sets are grafted into the Model record as an `Array` with the active set first, the defaults
// as its `BlockParameterDefaults`, `MaskDefaults` and `MaskParameterDefaults` children, and a
// system part in the place of its reference. The line ends `Src`/`Dst` of a line, given by SID
// (`23#out:1`, `12#trigger`), become the classic SrcBlock/SrcPort/DstBlock/DstPort fields with the
// names of the blocks of the line's system (a port word stays a word: `DstPort trigger`).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tree_builder.hpp"

namespace sfhost::model {

struct OpcPart {
    std::string name;       // without a leading '/': `simulink/blockdiagram.xml`
    std::string_view text;  // the content of a text part; binary parts are never read
    // The content when the container holds it compressed (`text` views it); empty when `text`
    // views the container's own text, which then outlives the reading.
    std::string inflated;
};

// Reads the model in `parts` into the tree and finishes it. The parts' line ranges are added to
// the file's part table as they are parsed. Throws MdlError naming the file, the part
// and the line for a missing part, XML that does not parse, a bound broken, or an SID that no
// block of its system has.
void readXmlTree(const std::vector<OpcPart>& parts, TreeBuilder& tree);

}  // namespace sfhost::model
