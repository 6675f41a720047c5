// Fuzz target: the literal parser. Any text either parses into a well-formed array or is turned
// down with a ParseError; the parsed array is walked through the public views, element by element.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "param_parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static const sfhost::Variables variables = sfb_fuzz::sampleVariables();
    for (const sfhost::Variables* vars : {static_cast<const sfhost::Variables*>(nullptr), &variables}) {
        try {
            const sfhost::mx::MxPtr array = sfhost::parseLiteral(text, vars);
            sfb_fuzz::walk(array.get());
        } catch (const sfhost::ParseError& e) {
            sfb_fuzz::require(e.position() <= text.size(), "a parse error points inside the text");
        }
    }
    try {
        for (const auto& piece : sfhost::splitTopLevel(text)) {
            try {
                sfb_fuzz::walk(sfhost::parseLiteral(piece).get());
            } catch (const sfhost::ParseError&) {
            }
        }
    } catch (const sfhost::ParseError&) {
    }
    return 0;
}
