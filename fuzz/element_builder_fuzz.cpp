// Feeds arbitrary bytes to the element builder's readers of outside
// input: newsroom (MOS) items (read and built, with and without a
// resolver template), Atom entries as posted to collections, and time
// texts of elements and schedule requests (with element durations). The
// first byte picks the reader. Checks: no crash and no undefined behaviour, and no outside id
// names a node it should not: built names hold no "/", and the tree paths
// built from ids end in one entry name that is neither "." nor "..".
#include "element_library/add_timecode_offset.hpp"
#include "element_library/element_builder.hpp"
#include "element_library/mos_item_builder.hpp"
#include "element_library/timecode_moment.hpp"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <limits>
#include <streambuf>
#include <string>

#include "kerrow/log/logger.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/treeutil/xml.hpp"

namespace eb = tollary::plugin::element_builder;
namespace tp = tollary::plugin;
namespace tt = tollary::trevo;

namespace {

void check_path(std::string const& text, std::string const& prefix) {
    if (text.compare(0, prefix.size(), prefix) != 0) return;
    std::string const rest = text.substr(prefix.size());
    if (rest.find('/') != std::string::npos || rest == "." || rest == "..") std::abort();
}

// Names and id paths of what was built, children included.
void check_built(tt::node const& n) {
    if (!n || n->type() != tt::node_types::element_node) return;
    if (n->get_attribute("name").find('/') != std::string::npos) std::abort();
    if (n->name() == "ref") {
        std::string const text = tt::treeutil::simple_flatten(n);
        check_path(text, "/external/quenbydb/elements/");
        check_path(text, "/external/quenbydb/extid/");
    }
    for (tt::node_impl* c = n->first_child(); c; c = c->next_sibling()) check_built(tt::node(c));
}

void build_item(tt::document const& doc, std::string const& text) {
    tt::node const root = tt::treeutil::xml_to_element(doc, text);
    if (!root) return;
    tt::node item(root->child("item"));
    if (!item) item = root;
    for (char const* rate : {"", "29.97", "0", "fast"}) {
        eb::mos_item const parsed = eb::parse_mos_item(item, rate);
        for (bool flag : {false, true}) {
            try {
                check_built(eb::build_mos_item_element(doc, parsed, flag, nullptr, kerrow::get_logger_context()));
            } catch (std::exception const&) {
            }
        }
        try {
            auto resolver = [](std::string const&) { return std::string("<ref name='[itemID]'>[objID][itemSlug]</ref>"); };
            (void)eb::build_mos_item_element(doc, parsed, false, resolver, nullptr);
        } catch (std::exception const&) {
        }
    }
}

void build_entry(tt::document const& doc, std::string const& text) {
    try {
        auto entry = tp::util::asset_entry::parse_asset_entry(text, true);
        check_built(eb::build_element(doc, *entry, kerrow::get_logger_context()));
    } catch (std::exception const&) {
    }
}

void read_time(std::string const& text) {
    using namespace tollary::schedule;
    timecode_clock_id const clock = timecode_clock_id::draw();
    moment const base(kerrow::time::from_nanoseconds(1'700'000'000'000'000'000),
                      timecode_locations::from_pairs({{clock, tollary::timecode::location(90000, 25)}}));
    tp::timecode_clock_accessor const accessor = [clock] {
        return std::optional<timecode_clock_manager::reading>({clock, tollary::timecode::location(0, 25)});
    };
    for (float rate : {25.0f, 29.97f, 0.0f}) {
        try {
            (void)tp::parse_timecode_moment(base, text, accessor, rate, kerrow::get_logger_context());
        } catch (std::exception const&) {
        }
    }
    // Element durations: nothing may throw; the "Unrecognized" line goes
    // nowhere.
    struct : std::streambuf {
        int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    } discard;
    std::streambuf* const old = std::cerr.rdbuf(&discard);
    for (double rate : {0.0, 1e-300, 1.0, 25.0, 29.97, 1e300, std::numeric_limits<double>::quiet_NaN()})
        (void)tp::add_timecode_offset(base, text, rate);
    std::cerr.rdbuf(old);
}

char const* const tree = R"(<entry><entry name="leaves"><entry name="t1"><entry name="plexo"/></entry></entry>)"
                         R"(<entry name="tpl"><entry name="layers"><selector><ref>/leaves/t1</ref></selector></entry></entry></entry>)";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size == 0) return 0;
    std::string const text(reinterpret_cast<char const*>(data) + 1, size - 1);
    // The tree parser's and the builders' lines go to memory, read at
    // every level, not to stderr.
    auto logger = std::make_shared<kerrow::line_logger>("fuzz", 100);
    logger->set_log_target(std::make_shared<kerrow::memory_log_target>());
    kerrow::scoped_logger_context context(logger);
    tt::scoped_document scope;
    tt::document doc = scope.document();
    tt::document_lock lock(doc);
    doc->insert_before(tt::treeutil::xml_to_element(doc, tree), tt::node::null);
    switch (data[0] % 3) {
    case 0: build_item(doc, text); break;
    case 1: build_entry(doc, text); break;
    default: read_time(text); break;
    }
    return 0;
}
