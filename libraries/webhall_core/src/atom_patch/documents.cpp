// Reading atom-patch documents.

#include "webhall_core/atom_patch.hpp"

#include "element_library/node_namespace_resolver.hpp"
#include "kerrow_atom/namespace_resolver.hpp"
#include "kerrow_atom/namespaces.hpp"

#include <pugixml.hpp>

#include <sstream>

namespace tollary::plugin::webhall::atom_patch {

// Parses the XML of atom-patch insert and reorder requests into source entry ids and a
// destination, and reports bad input as parse_patch_error. Both public functions run the same
// parse_document, which checks the root, reads the entries and destination children in either
// order and then stores one source or a list, depending on the result type. Ids are only read
// here, not looked up in a collection. The type names returned below also serve in error texts.
std::string entry_id_type_name(entry_id_type type) {
    switch (type) {
    case entry_id_type::url:
        return "url";
    case entry_id_type::atomid:
        return "atomid";
    case entry_id_type::atom_entry:
        return "atom:entry";
    default:
        return "unknown";
    }
}

namespace {

using kerrow::atom::syndication::ATOM_NAMESPACE;
using kerrow::atom::syndication::ATOM_PATCH_NAMESPACE;
using kerrow::xml::namespace_resolver;

bool in_patch(const kerrow::xml::expanded_name& n) { return n.namespace_uri == ATOM_PATCH_NAMESPACE; }

// The namespace counts as much as the local name: "entry" is accepted only from the Atom
// namespace, "url" and "atomid" only from the patch namespace.
entry_id_type entry_id_type_of(const kerrow::xml::expanded_name& n) {
    if (in_patch(n) && n.local_name == "url")
        return entry_id_type::url;
    if (in_patch(n) && n.local_name == "atomid")
        return entry_id_type::atomid;
    if (n.namespace_uri == ATOM_NAMESPACE && n.local_name == "entry")
        return entry_id_type::atom_entry;
    return entry_id_type::unknown;
}

// none stands for an unknown name, which parse_destination turns into an error. The namespace has
// been checked by then.
position position_of(const std::string& local) {
    if (local == "top")
        return position::top;
    if (local == "bottom")
        return position::bottom;
    if (local == "before")
        return position::before;
    if (local == "after")
        return position::after;
    return position::none;
}

// " a b \n" gives b = 1 and a last kept index of 3, so three characters, "a b". The early return
// covers blank text, for which b would be no valid index.
std::string trim(std::string s) {
    const char* ws = " \t\r\n";
    auto b = s.find_first_not_of(ws);
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Never returns an id without a value: an unknown element, a missing text and a blank text all
// throw.
entry_id parse_entry_id(const namespace_resolver& resolver, pugi::xml_node node) {
    auto name = resolver.resolve_node(node);
    entry_id id;
    id.type = entry_id_type_of(name);
    switch (id.type) {
    case entry_id_type::url:
    case entry_id_type::atomid:
        // Takes the first text or CDATA child only, so text split by a child element is not
        // joined.
        for (auto c : node.children())
            if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
                id.value = trim(c.value());
                break;
            }
        break;
    // Here the value is the whole entry as XML text, not a reference to an existing one.
    case entry_id_type::atom_entry: {
        auto copy = util::node_namespace_resolver(node);
        std::ostringstream out;
        copy->print(out, "", pugi::format_raw | pugi::format_no_declaration);
        id.value = out.str();
        break;
    }
    default:
        throw parse_patch_error("Unknown entry type: " + name.local_name);
    }
    if (id.value.empty())
        throw parse_patch_error("Missing entry_id's value");
    return id;
}

// All or nothing: one bad child fails the whole list. The empty-list error is thrown inside the
// try as well, so it gets the same wrapping text. Callers can rely on at least one element.
std::vector<entry_id> parse_source_entries(const namespace_resolver& resolver, pugi::xml_node entries) {
    try {
        std::vector<entry_id> out;
        for (auto c : entries.children())
            out.push_back(parse_entry_id(resolver, c));
        if (out.empty())
            throw parse_patch_error("No valid source entry found");
        return out;
    } catch (const parse_patch_error& e) {
        throw parse_patch_error(std::string("Found invalid source entry due to \"") + e.what() + "\"");
    }
}

// The first child in the patch namespace decides and any later ones are not read; children from
// other namespaces are skipped.
destination parse_destination(const namespace_resolver& resolver, pugi::xml_node node) {
    for (auto c : node.children()) {
        auto name = resolver.resolve_node(c);
        if (!in_patch(name))
            continue;
        destination d;
        d.position = position_of(name.local_name);
        if (d.position == position::none)
            throw parse_patch_error("Unknown destination <" + name.local_name + ">");
        if (d.position == position::before || d.position == position::after) {
            // Whatever is wrong with the reference, the caller sees one message that names the
            // destination element; the inner text is dropped.
            try {
                auto first = c.first_child();
                if (!first)
                    throw parse_patch_error("no reference");
                d.reference = parse_entry_id(resolver, first);
            } catch (const parse_patch_error&) {
                throw parse_patch_error("Destination <" + name.local_name + "> requires a valid reference node");
            }
        }
        return d;
    }
    throw parse_patch_error("No valid destination found");
}

template <class Result>
std::shared_ptr<Result> parse_document(const std::string& body, const std::string& kind) {
    pugi::xml_document doc;
    auto parsed = doc.load_buffer(body.data(), body.size());
    if (!parsed) {
        auto offset = static_cast<std::size_t>(std::max<std::ptrdiff_t>(parsed.offset, 0));
        // Quotes up to 40 characters from 20 before the error: offset 50 starts at 30, offset 12
        // at 0. The cap at body.size() matters because substr throws for a start beyond the end.
        auto from = std::min(offset < 20 ? 0 : offset - 20, body.size());
        std::ostringstream text;
        text << "Cannot parse atom-" << kind << ". Reason: " << parsed.description() << " near offset " << offset
             << " (error near [..." << body.substr(from, 40) << "])\n";
        throw parse_patch_error(text.str());
    }
    auto resolver = kerrow::xml::get_namespace_resolver(doc);
    // pugixml's default options drop the declaration, comments and doctype, so the first child is
    // the root element.
    auto root = doc.first_child();
    auto root_name = resolver.resolve_node(root);
    if (!in_patch(root_name) || root_name.local_name != kind)
        throw parse_patch_error("Root element is not an atom-patch:" + kind);
    auto result = std::make_shared<Result>();
    bool have_entries = false, have_destination = false;
    std::vector<entry_id> sources;
    // Stops once both parts are found, so what follows is not checked. The flags also make the
    // first of two equal elements win.
    for (auto c = root.first_child(); c && !(have_entries && have_destination); c = c.next_sibling()) {
        auto name = resolver.resolve_node(c);
        if (!in_patch(name))
            continue;
        if (name.local_name == "entries" && !have_entries) {
            sources = parse_source_entries(resolver, c);
            have_entries = true;
        } else if (name.local_name == "destination" && !have_destination) {
            result->destination = parse_destination(resolver, c);
            have_destination = true;
        }
    }
    if (!have_entries)
        throw parse_patch_error("Missing source entries");
    if (!have_destination)
        throw parse_patch_error("Missing destination entry");
    // Decided at compile time, since the two result types have different members. front() is valid
    // because parse_source_entries never returns an empty list.
    if constexpr (std::is_same_v<Result, atom_feed_patch_insert>) {
        if (sources.size() > 1)
            throw parse_patch_error("The atom-patch:insert should contain single source entry.");
        result->source = sources.front();
    } else {
        result->sources = std::move(sources);
    }
    return result;
}

} // namespace

std::shared_ptr<atom_feed_patch_insert> parse_atom_insert(const std::string& body) {
    return parse_document<atom_feed_patch_insert>(body, "insert");
}

std::shared_ptr<atom_feed_patch_reorder> parse_atom_reorder(const std::string& body) {
    return parse_document<atom_feed_patch_reorder>(body, "reorder");
}

} // namespace tollary::plugin::webhall::atom_patch
