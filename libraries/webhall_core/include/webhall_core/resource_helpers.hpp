#pragma once

// Small functions that the resources share.

#include "kerrow/http/reply.hpp"
#include "kerrow/xml/xml_ostream.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"

#include <pugixml.hpp>

#include <map>
#include <string>

namespace tollary::plugin::webhall {

// "Tollary".
std::string default_author_name();
// The node's "author"; when empty, default_author_name(), then stored in it.
std::string get_or_set_author(trevo::node const& n);
// The status, text/plain and the text as the whole body.
void reply_plain_text(kerrow::http::reply& rep, int status, std::string const& text);
// Removes one trailing "/" (true) or none (false); an empty path is the
// 404 "The requested path could not be found.".
bool strip_trailing_slash(std::string& path);
// The entry below the document's root, or the 404
// "Requested path (<path>) not found.\n".
trevo::node get_entry_or_not_found(trevo::document const& doc, std::string const& path);

// Namespace declarations of an element: prefix ("" for the default) to URI;
// the first declaration of a prefix counts.
struct namespace_table {
    std::map<std::string, std::string> by_prefix;
    std::multimap<std::string, std::string> by_uri; // URI to prefix
};
namespace_table namespace_declarations(pugi::xml_node const& element);

// Every attribute of the node but "name", in name order, on the open start
// tag of the stream.
void write_attributes_except_name(kerrow::xml::xml_ostream_base& out, trevo::node const& n);

} // namespace tollary::plugin::webhall
