// libsfzip.so: the .slx container's zip, read in memory (see zip_parts.hpp for why it is a
// library of its own).
//
// Every bound is checked on the zip's directory before anything is inflated: the number of
// entries, each entry's uncompressed size, the total of the entries read and the compression
// ratio of the larger ones (so that a zip bomb is refused unopened). Only the XML parts and the
// relationships are inflated, each into a buffer of the size its directory entry states; an
// entry that inflates to more is damaged. Entry names are only looked up among the parts, never
// used as paths, and nothing is written to disk.
#include <zip.h>

#include <memory>
#include <set>
#include <type_traits>

#include "zip_parts.hpp"

namespace sfhost::model {

namespace {

// What ends the reading of a zip, turned into the caller's failure at the entry point.
struct Refused {
    ZipFailure failure;
};

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

std::vector<OpcPart> readZip(std::string_view bytes, const MdlLimits& limits) {
    auto fail = [&](const std::string& part, const std::string& message) -> void { throw Refused{{part, message}}; };
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        const std::string reason = zip_error_strerror(&error);
        zip_error_fini(&error);
        fail("", "cannot read the zip: " + reason);
    }
    std::unique_ptr<zip_t, ZipCloser> zip(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!zip) {
        zip_source_free(source);
        const std::string reason = zip_error_strerror(&error);
        zip_error_fini(&error);
        fail("", "not a readable zip (a damaged .slx?): " + reason);
    }
    zip_error_fini(&error);
    const zip_int64_t entries = zip_get_num_entries(zip.get(), 0);
    if (entries < 0 || static_cast<uint64_t>(entries) > limits.max_parts) {
        fail("", "the zip has more than " + std::to_string(limits.max_parts) + " entries (the limit)");
    }
    struct Entry {
        zip_uint64_t index;
        std::string name;
        zip_uint64_t size;
    };
    std::vector<Entry> wanted;
    std::set<std::string> names;
    uint64_t total = 0;
    for (zip_int64_t i = 0; i < entries; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
            !(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_COMP_SIZE)) {
            fail("", "entry " + std::to_string(i) + " of the zip cannot be read: " + zip_strerror(zip.get()));
        }
        std::string name = st.name;
        while (name.starts_with('/')) {
            name.erase(0, 1);
        }
        if (name.empty() || name.ends_with('/')) {
            continue;  // folders
        }
        if (!names.insert(name).second) {
            fail(name, "the zip holds this part twice");
        }
        if (!name.ends_with(".xml") && !name.ends_with(".rels")) {
            continue;  // thumbnails and binary data: never inflated
        }
        if (st.size > limits.max_part_bytes) {
            fail(name, "the part inflates to " + std::to_string(st.size) + " bytes, more than the limit of " +
                           std::to_string(limits.max_part_bytes));
        }
        if (st.size > limits.ratio_from_bytes && (st.comp_size == 0 || st.size / st.comp_size > limits.max_ratio)) {
            fail(name, "the part is compressed more than " + std::to_string(limits.max_ratio) +
                           " to 1 (a zip bomb?); it is not inflated");
        }
        total += st.size;
        if (total > limits.max_total_bytes) {
            fail(name, "the parts inflate to more than the limit of " + std::to_string(limits.max_total_bytes) +
                           " bytes together");
        }
        wanted.push_back({static_cast<zip_uint64_t>(i), std::move(name), st.size});
    }
    std::vector<OpcPart> parts;
    for (const Entry& e : wanted) {
        std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(zip.get(), e.index, 0));
        if (!in) {
            fail(e.name, std::string("cannot inflate the part: ") + zip_strerror(zip.get()));
        }
        OpcPart& part = parts.emplace_back();
        part.name = e.name;
        part.inflated.resize(static_cast<size_t>(e.size));
        size_t done = 0;
        while (true) {
            char extra = 0;
            char* into = done < part.inflated.size() ? part.inflated.data() + done : &extra;
            const zip_uint64_t room = done < part.inflated.size() ? part.inflated.size() - done : 1;
            const zip_int64_t n = zip_fread(in.get(), into, room);
            if (n < 0) {
                fail(e.name, std::string("cannot inflate the part (a damaged .slx?): ") + zip_file_strerror(in.get()));
            }
            if (n == 0) {
                break;
            }
            if (done >= part.inflated.size()) {
                fail(e.name, "the part inflates to more than the size its zip entry states (a damaged .slx?)");
            }
            done += static_cast<size_t>(n);
        }
        if (done != part.inflated.size()) {
            fail(e.name, "the part inflates to less than the size its zip entry states (a damaged .slx?)");
        }
    }
    return parts;
}

}  // namespace

}  // namespace sfhost::model

// The one symbol the library exports.
extern "C" [[gnu::visibility("default")]] bool sfhostReadZipParts(std::string_view bytes,
                                                                   const sfhost::model::MdlLimits& limits,
                                                                   std::vector<sfhost::model::OpcPart>& parts,
                                                                   sfhost::model::ZipFailure& failure) {
    try {
        parts = sfhost::model::readZip(bytes, limits);
        return true;
    } catch (sfhost::model::Refused& refused) {
        failure = std::move(refused.failure);
        return false;
    }
}

// The entry point keeps the type the host calls it by.
static_assert(std::is_same_v<decltype(&sfhostReadZipParts), sfhost::model::ReadZipParts>);
