#pragma once
// Reads the three facts the document monitors need from an Atom entry or
// feed: its id, its self link and its monitor link. The text is parsed once;
// each fact is extracted on its first request and cached.

#include <pugixml.hpp>

#include <stdexcept>
#include <string>

namespace kerrow::atom {

class invalid_atom_document : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class atom_document_parser {
public:
    // invalid_atom_document "Atom document is invalid" when the text is not
    // well-formed XML.
    explicit atom_document_parser(std::string const& text);
    ~atom_document_parser();
    atom_document_parser(atom_document_parser const&) = delete;
    atom_document_parser& operator=(atom_document_parser const&) = delete;

    // Only the root's own children are searched. A failed extraction raises
    // once; later calls answer the empty text.
    std::string get_atom_id();
    std::string get_self_link();
    // Empty when there is none; never raises.
    std::string get_monitor_link();

private:
    void parse_atom_id();
    void parse_self_link();
    void parse_monitor_link();

    bool atom_id_attempted_ = false;
    bool monitor_link_attempted_ = false;
    bool self_link_attempted_ = false;
    pugi::xml_document document_;
    std::string atom_id_;
    std::string monitor_link_;
    std::string self_link_;
};

} // namespace kerrow::atom
