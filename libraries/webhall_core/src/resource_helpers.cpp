/*
 * Free functions that read and adjust document nodes, paths and XML attributes on behalf of HTTP
 * resources, turning a missing path into a not-found error. They share no state, and none of them
 * takes the document lock.
 */
#include "webhall_core/resource_helpers.hpp"

#include "kerrow/http/accept.hpp"
#include "kerrow/http/errors.hpp"
#include "kerrow/http/reply_helpers.hpp"
#include "trevo/treeutil/paths.hpp"

#include <string_view>

namespace tollary::plugin::webhall {

std::string default_author_name() { return "Tollary"; }

// Can write to the document despite reading: an empty author is replaced by the default and stored
// on the node, so later calls find it there.
std::string get_or_set_author(trevo::node const& n) {
    std::string author = n->get_attribute("author");
    if (author.empty()) {
        author = default_author_name();
        n->set_attribute("author", author);
    }
    return author;
}

void reply_plain_text(kerrow::http::reply& rep, int status, std::string const& text) {
    kerrow::http::reply_start(rep, status, kerrow::http::mime::text_plain) << text;
}

// Removes one slash at most: "a/" becomes "a" and gives true, "a//" becomes "a/", and "a" is left
// alone with false. "/" becomes empty, which a second call would reject with the not-found error.
bool strip_trailing_slash(std::string& path) {
    if (path.empty())
        throw kerrow::http::not_found_error("The requested path could not be found.");
    if (path.back() != '/')
        return false;
    path.pop_back();
    return true;
}

trevo::node get_entry_or_not_found(trevo::document const& doc, std::string const& path) {
    trevo::node found = trevo::treeutil::get_entry(doc.as_node(), path);
    if (!found)
        throw kerrow::http::not_found_error("Requested path (" + path + ") not found.\n");
    return found;
}

// Looks at the element's own attributes, not those of its ancestors. xmlns:a="u" maps prefix a to
// u and u back to a; a plain xmlns is filed under the empty prefix.
namespace_table namespace_declarations(pugi::xml_node const& element) {
    namespace_table table;
    for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
        std::string_view const name = a.name();
        std::string prefix;
        if (name == "xmlns")
            prefix.clear();
        else if (name.substr(0, 6) == "xmlns:")
            prefix = std::string(name.substr(6));
        else
            continue;
        // A repeated prefix keeps its first URI, and the later one is left out of both tables.
        if (table.by_prefix.emplace(prefix, a.value()).second)
            table.by_uri.emplace(a.value(), prefix);
    }
    return table;
}

void write_attributes_except_name(kerrow::xml::xml_ostream_base& out, trevo::node const& n) {
    // Going through a map gives the output a fixed order by name, whatever order the node holds.
    std::map<std::string, std::string> attributes;
    for (auto const& [name, value] : n->plain_attributes())
        attributes.emplace(name, value);
    attributes.erase("name");
    for (auto const& [name, value] : attributes) {
        out.start_attribute(name);
        out.write_text(value);
        out.end_attribute();
    }
}

} // namespace tollary::plugin::webhall
