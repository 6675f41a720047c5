// Fuzz target: the text package's framing. Every input is read as a text package (the banner is
// put in front of it), through the part markers, the part names' escapes and the XML of its
// parts, to the model tree and its `sfhost read` text. Any input gives a tree or an MdlError,
// never a crash, and the tree keeps to the limits it was read with.
#include <cstddef>
#include <cstdint>
#include <string>

#include "commands.hpp"
#include "fuzz_support.hpp"
#include "mdl_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace model = sfhost::model;
    const std::string text = "# MathWorks OPC Text Package\n" + std::string(reinterpret_cast<const char*>(data), size);
    const model::MdlLimits limits{.max_bytes = size_t{1} << 20, .max_records = 100000, .max_fields = 400000,
                                  .max_parts = 64, .max_xml_nodes = 200000};
    try {
        const model::MdlFile file = model::parseModelTree(text, "fuzz.mdl", limits);
        sfb_fuzz::require(file.recordCount() <= limits.max_records, "the record limit holds");
        for (const model::MdlPart& part : file.parts) {
            (void)file.location(part.first_line + 1);
        }
        (void)sfhost::cli::modelTreeText(file, true);
    } catch (const model::MdlError&) {
    }
    return 0;
}
