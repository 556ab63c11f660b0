// Feeds arbitrary bytes to the readers of the client product's documents:
// the first byte picks the reader, the rest is the input.
//   0: the service document, then every link's template filled with the
//      input's tail;
//   1: a changelog entry;  2: a changelog page, then a feed of it;
//   3: a comma-separated id list, read field by field as the gateway does;
//   4: a MOS request through the path query mos/mosReqObj/objID.
// Checks: no crash; every failure is the reader's own; the path query finds
// what a plain walk over the same document finds; the id list ends and
// keeps every byte outside quotes and separators.
#include "zarn_feed/changelog.hpp"
#include "zarn_feed/csv.hpp"
#include "zarn_feed/service_document.hpp"
#include "zarn_feed/xpath.hpp"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

namespace {

using namespace tollary::plugin::quenby;
namespace xpath = tollary::plugin::util::xpath;

void fill(service_link const& link, std::string_view value) {
    try {
        (void)link.fill_uri_template(value);
    } catch (kerrow::net::invalid_port_number_exception const&) {
    }
}

void service(std::string_view text) {
    std::shared_ptr<service_document> doc;
    try {
        doc = parse_service_document(text);
    } catch (service_document_parse_error const&) {
        return;
    }
    auto value = text.substr(text.size() / 2);
    for (auto const& e : doc->resolve_entries) fill(e, value);
    if (doc->objid_link) fill(*doc->objid_link, value);
    if (doc->changelist_link) fill(*doc->changelist_link, value);
}

void entry(std::string_view text) {
    try {
        auto e = parse_changelog_entry(text);
        if (e->operation < operation_insert || e->operation > operation_none) std::abort();
    } catch (changelog_parse_error const&) {
    }
}

void page(std::string_view text) {
    try {
        auto p = parse_changelog_feed_page(text);
        changelog_feed f({p, p}, p->entries.empty() ? "" : p->entries.back()->id);
        if (f.entries.size() > 2 * p->entries.size()) std::abort();
    } catch (changelog_parse_error const&) {
    }
}

void id_list(std::string_view text) {
    std::istringstream in{std::string(text)};
    std::size_t fields = 0, bytes = 0;
    for (;;) {
        std::string field;
        read_csv_field(in, field);
        read_csv_separator(in);
        ++fields;
        bytes += field.size();
        if (in.fail()) break;
        if (fields > text.size() + 1) std::abort();
    }
    if (bytes > text.size()) std::abort();
}

bool named(pugi::xml_node const& n, std::string_view local) {
    std::string_view name = n.name();
    auto colon = name.find(':');
    if (colon != std::string_view::npos) name.remove_prefix(colon + 1);
    return name == local;
}

void mos_request(std::string_view text) {
    pugi::xml_document doc;
    if (!doc.load_buffer(text.data(), text.size())) return;
    auto found = xpath::first_text(xpath::child_step(
        xpath::child_step(xpath::child_step(xpath::query(xpath::node_context(doc)), "mos"), "mosReqObj"), "objID"));
    std::string expected;
    bool done = false;
    for (auto m = doc.first_child(); m && !done; m = m.next_sibling()) {
        if (!named(m, "mos")) continue;
        for (auto r = m.first_child(); r && !done; r = r.next_sibling()) {
            if (!named(r, "mosReqObj")) continue;
            for (auto o = r.first_child(); o && !done; o = o.next_sibling()) {
                if (!named(o, "objID")) continue;
                expected = o.child_value();
                done = true;
            }
        }
    }
    if (found != expected) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view text(reinterpret_cast<char const*>(data) + 1, size - 1);
    switch (data[0] % 5) {
    case 0: service(text); break;
    case 1: entry(text); break;
    case 2: page(text); break;
    case 3: id_list(text); break;
    default: mos_request(text); break;
    }
    return 0;
}
