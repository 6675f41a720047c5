// Fuzz target: the XML tree reader. The input is the block diagram part of a package; lines
// `@@@ NAME` start further parts (systems, configuration sets, defaults, relationships), so that
// references between parts are reached too. The parts go through the XML tree reader, the
// model's interpretation and the `sfhost read` text. Any input gives a tree and diagnostics or an
// MdlError, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commands.hpp"
#include "fuzz_support.hpp"
#include "model.hpp"
#include "xml_tree_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace model = sfhost::model;
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::vector<model::OpcPart> parts = {{"simulink/blockdiagram.xml", {}, {}}};
    while (!in.empty()) {
        const size_t marker = in.find("\n@@@ ");
        parts.back().text = in.substr(0, marker);
        if (marker == std::string_view::npos || parts.size() >= 32) {
            break;
        }
        in.remove_prefix(marker + 5);
        const size_t end = in.find('\n');
        parts.push_back({std::string(in.substr(0, end)), {}, {}});
        in.remove_prefix(end == std::string_view::npos ? in.size() : end + 1);
    }
    const model::MdlLimits limits{.max_records = 100000, .max_fields = 400000, .max_xml_nodes = 200000};
    static const sfhost::Workspace variables = sfb_fuzz::sampleVariables();
    sfhost::Workspace base(&variables);  // the model's callbacks assign here
    try {
        model::MdlFile file;
        file.path = "fuzz.slx";
        file.container = "slx";
        model::TreeBuilder tree(file, limits);
        model::readXmlTree(parts, tree);
        (void)sfhost::cli::modelTreeText(file, true);
        model::Diagnostics diagnostics(file.path, file.parts);
        (void)model::loadModel(file, base, diagnostics);
        (void)diagnostics.render();
    } catch (const model::MdlError&) {
    }
    return 0;
}
