/*
 * Turns Atom XML into changelog entries and feed pages, and joins several pages into one feed. The
 * two public functions share one parse template, which loads the text, checks the root element and
 * hands it to a reader; the page reader calls the entry reader, which calls the change reader.
 * Elements are matched by namespace and local name, so the prefixes used in the document don't
 * matter and unknown elements are passed over. Malformed XML and an invalid port number in a uri
 * both surface as changelog_parse_error.
 */
#include "zarn_feed/changelog.hpp"

#include "kerrow_atom/namespace_resolver.hpp"
#include "kerrow_atom/namespaces.hpp"
#include "log_text.hpp"

#include <pugixml.hpp>

namespace tollary::plugin::quenby {

namespace syndication = kerrow::atom::syndication;

// Expects the pages in the order they were walked, newest first. Only the last page is searched
// for last_known_id, because the walk ends on the page that holds it. With pages {9, 8} and {7, 6}
// and last_known_id 7, entries becomes 9, 8 and latest_id becomes 9. If the id isn't found, the
// last page is taken whole.
changelog_feed::changelog_feed(std::vector<changelog_feed_page_ptr> const& pages, std::string const& last_known_id) {
    if (pages.empty()) return;
    auto const& first = *pages.front();
    if (!first.entries.empty()) latest_id = first.entries.front()->id;
    monitor = first.monitor;
    for (std::size_t p = 0; p + 1 < pages.size(); ++p)
        entries.insert(entries.end(), pages[p]->entries.begin(), pages[p]->entries.end());
    for (auto const& entry : pages.back()->entries) {
        if (entry->id == last_known_id) break;
        entries.push_back(entry);
    }
}

namespace {

bool is(kerrow::xml::expanded_name const& n, char const* ns, char const* local) {
    return n.namespace_uri == ns && n.local_name == local;
}

// A missing element, or an operation other than the three words below, leaves its field as it was.
// Of a repeated resource or id, the last one counts.
void read_change(pugi::xml_node const& change, kerrow::xml::namespace_resolver const& names, changelog_entry& entry) {
    for (auto child = change.first_child(); child; child = child.next_sibling()) {
        auto name = names.resolve_node(child);
        if (name.namespace_uri != syndication::QUENBY_CHANGELOGENTRY_NAMESPACE) continue;
        std::string_view text = child.child_value();
        if (name.local_name == "operation") {
            if (text == "insert")
                entry.operation = operation_insert;
            else if (text == "update")
                entry.operation = operation_update;
            else if (text == "delete")
                entry.operation = operation_delete;
        } else if (name.local_name == "resource") {
            entry.resource = text;
        } else if (name.local_name == "quenbydbid") {
            entry.quenbydbid = text;
        } else if (name.local_name == "id") {
            entry.change_id = text;
        } else if (name.local_name == "uri") {
            entry.uri = kerrow::net::uri::parse(text);
        }
    }
}

void read_entry(pugi::xml_node const& node, kerrow::xml::namespace_resolver const& names, changelog_entry& entry) {
    for (auto child = node.first_child(); child; child = child.next_sibling()) {
        auto name = names.resolve_node(child);
        if (name.namespace_uri != syndication::ATOM_NAMESPACE || child.type() != pugi::node_element) continue;
        if (name.local_name == "id") {
            entry.id = child.child_value();
        } else if (name.local_name == "content") {
            // Only the first child is looked at. pugixml's default parsing drops whitespace
            // between tags, so an indented change element still comes first. Empty content gives a
            // null node, which fails the type test before any name is resolved.
            auto change = child.first_child();
            if (change.type() == pugi::node_element &&
                is(names.resolve_node(change), syndication::QUENBY_CHANGELOGENTRY_NAMESPACE, "change"))
                read_change(change, names, entry);
        }
    }
}

void read_page(pugi::xml_node const& node, kerrow::xml::namespace_resolver const& names, changelog_feed_page& page) {
    for (auto child = node.first_child(); child; child = child.next_sibling()) {
        auto name = names.resolve_node(child);
        if (name.namespace_uri != syndication::ATOM_NAMESPACE || child.type() != pugi::node_element) continue;
        if (name.local_name == "link") {
            // A link without a rel attribute yields an empty string here and matches neither case.
            std::string_view rel = child.attribute("rel").value();
            if (rel == "next")
                page.next = kerrow::net::uri::parse(child.attribute("href").value());
            else if (rel == "monitor")
                page.monitor = kerrow::net::uri::parse(child.attribute("href").value());
        } else if (name.local_name == "entry") {
            auto entry = std::make_shared<changelog_entry>();
            read_entry(child, names, *entry);
            // Document order is kept, since changelog_feed takes the front entry as the latest.
            page.entries.push_back(std::move(entry));
        }
    }
}

// Parses the text and reads the Atom root of that name into the record.
template <class Record, class Read>
std::shared_ptr<Record const> parse(std::string_view text, char const* root_name, Read read) {
    auto record = std::make_shared<Record>();
    pugi::xml_document xml;
    auto result = xml.load_buffer(text.data(), text.size());
    if (!result)
        throw changelog_parse_error(std::string("Internal warnings of parsing changelog ") + root_name + ": " +
                                    result.description() + " near " + std::to_string(result.offset));
    auto names = kerrow::xml::get_namespace_resolver(xml);
    auto root = xml.document_element();
    // Well-formed XML with a different root is not an error: the caller gets a record with nothing
    // read into it.
    if (!is(names.resolve_node(root), syndication::ATOM_NAMESPACE, root_name)) return record;
    try {
        read(root, names, *record);
    } catch (kerrow::net::invalid_port_number_exception const& e) {
        throw changelog_parse_error(std::string("Found invalid uri for ") + root_name + ": " + document_for_log(text) +
                                    " (" + e.what() + ")");
    }
    return record;
}

} // namespace

changelog_entry_ptr parse_changelog_entry(std::string_view text) {
    return parse<changelog_entry>(text, "entry", read_entry);
}

changelog_feed_page_ptr parse_changelog_feed_page(std::string_view text) {
    return parse<changelog_feed_page>(text, "feed", read_page);
}

} // namespace tollary::plugin::quenby
