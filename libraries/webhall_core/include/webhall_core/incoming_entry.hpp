#pragma once

// One Atom entry that a client posts, read by the streaming Atom reader
// into a plain record: id, title, author, categories, three values of the
// maker's Atom namespace, the summary and the content rebuilt as text.

#include "kerrow/net/mime_type.hpp"
#include "webhall_core/atom/atom.hpp"

#include <map>
#include <optional>
#include <string>
#include <utility>

namespace tollary::plugin::webhall {

struct incoming_entry {
    std::string id;
    std::string title;
    std::string author_name;
    // term -> (label, scheme); a later category of the same term wins.
    std::map<std::string, std::pair<std::string, std::string>> categories;
    std::string director_duration;
    std::string channel;
    std::string alternative_concept;
    std::optional<std::string> summary;
    kerrow::http::mime_type content_type;
    // XML content rebuilt with local names, attributes in name order in
    // single quotes and "&", "<" and "'" escaped, so that it parses again.
    std::string content;
};

namespace incoming {

// Hands out an entry handler over the record (which must outlive the
// parse); feeds and service documents get none.
class document_factory : public atom::document_factory {
public:
    explicit document_factory(incoming_entry* record) : record_(record) {}
    atom::entry_handler* create_entry_handler() override;

private:
    incoming_entry* record_;
};

// The whole text through a new atom::context; the parser's errors, none
// after a clean parse.
std::vector<std::string> parse_incoming_entry(std::string const& text, incoming_entry& record);

} // namespace incoming

} // namespace tollary::plugin::webhall
