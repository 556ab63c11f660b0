#pragma once
// Scoped writers of the system's Atom and AtomPub output: a writer's
// constructor writes its start tag, setters add attributes or children in
// call order, and its destructor ends the element. Attributes go before any
// child. Nothing is validated or reordered.

#include "kerrow_atom/namespaces.hpp"

#include "kerrow/net/uri_reference.hpp"
#include "kerrow/time/clock.hpp"
#include "kerrow/xml/xml_ostream.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace kerrow::atom::syndication {

using kerrow::xml::xml_ostream_base;

class scoped_feed {
public:
    enum xml_declaration : int { write_declaration = 0, no_declaration = 1 };

    // An empty base URI writes no xml:base.
    scoped_feed(xml_ostream_base& out, std::string const& base_uri, xml_declaration declaration);
    ~scoped_feed();
    scoped_feed(scoped_feed const&) = delete;
    scoped_feed& operator=(scoped_feed const&) = delete;

    scoped_feed& id(std::string const& text);
    scoped_feed& title(std::string const& text);
    scoped_feed& updated(std::string const& text);
    scoped_feed& author(std::string const& name);
    bool has_author() const { return has_author_; }
    xml_ostream_base& xml_stream() { return *out_; }

private:
    xml_ostream_base* out_;
    bool has_id_ = false, has_title_ = false, has_updated_ = false, has_author_ = false;
};

class scoped_entry : public kerrow::xml::scoped_element {
public:
    // The time source of the updated element written when none was set;
    // null: the system timer.
    using clock_ptr = std::shared_ptr<kerrow::timer const>;

    explicit scoped_entry(scoped_feed& feed, clock_ptr clock = nullptr);
    // Declares the Atom namespace itself.
    explicit scoped_entry(xml_ostream_base& out, clock_ptr clock = nullptr);
    // Writes updated (now, RFC 3339 UTC) first unless updated() was called.
    ~scoped_entry() override;

    scoped_entry& id(std::string const& text);
    scoped_entry& title(std::string const& text);
    scoped_entry& summary(std::string const& text);
    scoped_entry& updated(std::string const& text);
    scoped_entry& author(std::string const& name);

private:
    xml_ostream_base* out_;
    clock_ptr clock_;
    bool has_id_ = false, has_title_ = false, has_summary_ = false, has_updated_ = false, has_author_ = false;
};

// A text construct (title, summary, ...) whose content the caller writes
// between construction and destruction.
class scoped_text_construct : public kerrow::xml::scoped_element {
public:
    // Any other value writes an empty type attribute.
    enum types : int { text = 0, html = 1, xhtml = 2 };

    scoped_text_construct(scoped_feed& feed, std::string const& name, types type);
    scoped_text_construct(xml_ostream_base& out, std::string const& name, types type);
    ~scoped_text_construct() override;

private:
    xml_ostream_base* out_;
    types type_;
};

class scoped_link : public kerrow::xml::scoped_element {
public:
    scoped_link(scoped_feed& feed, std::string const& href);
    scoped_link(xml_ostream_base& out, std::string const& href);
    ~scoped_link() override;

    scoped_link& rel(std::string const& text);
    scoped_link& hreflang(std::string const& text);
    scoped_link& title(std::string const& text);
    scoped_link& type(std::string const& text);
    scoped_link& length(std::uint32_t value);
    // For a link written outside any Atom element.
    scoped_link& xmlns_atom();

private:
    xml_ostream_base* out_;
};

class scoped_category : public kerrow::xml::scoped_element {
public:
    scoped_category(xml_ostream_base& out, std::string const& term);
    // The element "<prefix>:category", for an extension namespace.
    scoped_category(xml_ostream_base& out, std::string const& term, std::string const& prefix);
    ~scoped_category() override;

    scoped_category& scheme(std::string const& text);
    scoped_category& label(std::string const& text);

private:
    xml_ostream_base* out_;
};

// An AtomPub collection: the caller declares the AtomPub namespace as the
// default and the prefix atom for the Atom namespace on an outer element.
class scoped_collection : public kerrow::xml::scoped_element {
public:
    scoped_collection(xml_ostream_base& out, std::string const& title, std::string const& href);
    ~scoped_collection() override;

    // No collection of the system carries an accept element: writes nothing.
    scoped_collection& accept(std::string const& media_range);
};

class scoped_content : public kerrow::xml::scoped_element {
public:
    scoped_content(xml_ostream_base& out, std::string const& type);
    // Content held elsewhere.
    scoped_content(xml_ostream_base& out, std::string const& type, std::string const& src);
    ~scoped_content() override;
};

namespace paext {

// Which categories a collection accepts, as a URI template ending in
// "{?category}", or "{&category}" when the URI has a query.
class scoped_category_subset : public kerrow::xml::scoped_element {
public:
    scoped_category_subset(xml_ostream_base& out, kerrow::net::URI const& uri);
    scoped_category_subset(xml_ostream_base& out, kerrow::net::URI const& uri, std::string const& prefix);
    ~scoped_category_subset() override;
};

} // namespace paext

} // namespace kerrow::atom::syndication
