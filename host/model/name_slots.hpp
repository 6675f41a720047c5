// Items found by name through open addressing: each slot holds the upper half of its name's
// hash and the item's index + 1 (0 for an empty slot), so that a probe reads a name only on a
// likely match. The items live with the caller, which numbers them from 0 in the order they
// were added and gives their names (`nameOf(i)`) and hashes (`hashOf(name)`); the slots are a
// power of two in number and at most half full.

#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace sfhost::model {

class NameSlots {
public:
    static constexpr uint32_t kMissing = UINT32_MAX;

    // Room for `items` items before the first growth.
    explicit NameSlots(size_t items = 0) {
        size_t slots = 16;
        while (slots < items * 2) {
            slots *= 2;
        }
        slots_.assign(slots, Slot{});
    }

    // The index of the item named `name` (whose hash is `hash`), or kMissing.
    template <typename NameOf>
    uint32_t find(std::string_view name, uint64_t hash, const NameOf& nameOf) const noexcept {
        const uint32_t item = slots_[slotOf(name, hash, nameOf)].item;
        return item == 0 ? kMissing : item - 1;
    }

    // Records item `index`, the next one (as many items are in the table already), named
    // `name`, which is not in the table.
    template <typename NameOf, typename HashOf>
    void add(std::string_view name, uint64_t hash, uint32_t index, const NameOf& nameOf, const HashOf& hashOf) {
        if ((size_t{index} + 1) * 2 > slots_.size()) {
            slots_.assign(slots_.size() * 2, Slot{});
            for (uint32_t i = 0; i < index; ++i) {
                const std::string_view other = nameOf(i);
                place(other, hashOf(other), i, nameOf);
            }
        }
        place(name, hash, index, nameOf);
    }

private:
    struct Slot {
        uint32_t tag = 0;   // the upper half of the name's hash
        uint32_t item = 0;  // the item's index + 1, 0 for an empty slot
    };

    template <typename NameOf>
    size_t slotOf(std::string_view name, uint64_t hash, const NameOf& nameOf) const noexcept {
        const size_t mask = slots_.size() - 1;
        const auto tag = static_cast<uint32_t>(hash >> 32);
        size_t at = hash & mask;
        while (slots_[at].item != 0 && (slots_[at].tag != tag || nameOf(slots_[at].item - 1) != name)) {
            at = (at + 1) & mask;
        }
        return at;
    }

    template <typename NameOf>
    void place(std::string_view name, uint64_t hash, uint32_t index, const NameOf& nameOf) {
        slots_[slotOf(name, hash, nameOf)] = {static_cast<uint32_t>(hash >> 32), index + 1};
    }

    std::vector<Slot> slots_;
};

}  // namespace sfhost::model
