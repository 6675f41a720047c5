/*
 * Sums the port widths of all blocks, each block's outputs before its inputs, and turns a sum
 * above the limit into a message. The same pass keeps a short list of the widest ports, so the
 * message needs no second scan. Both offset tables need one entry more than there are blocks,
 * because a block's ports end where the next block's begin.
 */
#include "buffer_limit.hpp"

#include <algorithm>

#include "compiler.hpp"

namespace sfhost::model {

namespace {

struct Port {
    int_T width;
    uint32_t block;
    bool input;
    size_t port;
};

// The ports named in the message: enough to find the wide signal, few enough to read.
constexpr size_t kNamedPorts = 3;

}  // namespace

std::optional<std::string> bufferTotalError(const std::vector<CompiledBlock>& blocks, std::span<const size_t> first_in,
                                            std::span<const size_t> first_out, std::span<const int_T> in_w,
                                            std::span<const int_T> out_w, int64_t max_width, int64_t max_total) {
    int64_t total = 0;
    std::vector<Port> largest;  // the kNamedPorts widest so far, widest first
    const auto count = [&](int_T width, uint32_t block, bool input, size_t port) {
        if (width <= 0 || width > max_width) {
            return;
        }
        total += width;  // at most 2^31 ports of 2^31 elements: no overflow
        const Port p{width, block, input, port};
        // The strict comparison places a width after its equals, so ties keep scan order. With 8,
        // 5, 5 listed, another 5 finds no place and is dropped, while a 6 goes in second and
        // pushes out the last 5.
        const auto at = std::find_if(largest.begin(), largest.end(), [&](const Port& q) { return q.width < width; });
        if (largest.size() < kNamedPorts || at != largest.end()) {
            largest.insert(at, p);
            if (largest.size() > kNamedPorts) {
                largest.pop_back();
            }
        }
    };
    for (uint32_t i = 0; i < blocks.size(); ++i) {
        for (size_t p = first_out[i]; p < first_out[i + 1]; ++p) {
            count(out_w[p], i, false, p - first_out[i]);
        }
        for (size_t p = first_in[i]; p < first_in[i + 1]; ++p) {
            count(in_w[p], i, true, p - first_in[i]);
        }
    }
    if (total <= max_total) {
        return std::nullopt;
    }
    std::string named;
    for (const Port& p : largest) {
        // Ports are stored from 0 and named from 1.
        named += (named.empty() ? "" : ", ") + std::string(p.input ? "input" : "output") + " port " +
                 std::to_string(p.port + 1) + " of '" + blocks[p.block].name + "' (" + std::to_string(p.width) + ")";
    }
    return "the model's port buffers need " + std::to_string(total) + " elements, above the host's limit of " +
           std::to_string(max_total) + " (raise it with --max-total-width); the widest: " + named;
}

}  // namespace sfhost::model
