/*
 * Writes Atom elements (feeds, entries, text constructs, links, categories, collections and
 * content) directly to an XML stream. Constructing an object opens its element and writes the
 * attributes it starts with, the chained setters write at the moment they are called, and
 * destruction ends the element. Output order is therefore call order, and objects on one stream
 * must be strictly nested: an entry has to be destroyed before its feed. Setters that add
 * attributes, as on links and categories, must run before content is written into the same
 * element.
 */
#include "kerrow_atom/syndication.hpp"

#include "kerrow/time/time.hpp"

namespace kerrow::atom::syndication {

namespace {

// The value is closed at once (the bytes are the same as when the next
// operation closes it), so that text written next is content, not more of
// the attribute value.
void attribute(xml_ostream_base& out, char const* name, std::string const& value) {
    out.start_attribute(name);
    out.write_text(value);
    out.end_attribute();
}

// The scoped element lives only for this call, so the child is already ended on return and the
// next write lands in the parent again.
void text_child(xml_ostream_base& out, char const* name, std::string const& text) {
    kerrow::xml::scoped_element e(out, name);
    out.write_text(text);
}

// The name element ends inside text_child, before author goes out of scope, which keeps the two
// nested.
void author_child(xml_ostream_base& out, std::string const& name) {
    kerrow::xml::scoped_element a(out, "author");
    text_child(out, "name", name);
}

} // namespace

// --- feed ----------------------------------------------------------------------

scoped_feed::scoped_feed(xml_ostream_base& out, std::string const& base_uri, xml_declaration declaration) : out_(&out) {
    // An XML declaration is valid only at the very start of a document, so it precedes the feed
    // element. It goes out as markup because its angle brackets must not be escaped.
    if (declaration == write_declaration) out.write_markup("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    out.start_element("feed");
    // As the default namespace, this also covers the unprefixed children, so entries built from
    // the feed need no declaration of their own.
    attribute(out, "xmlns", ATOM_NAMESPACE);
    if (!base_uri.empty()) attribute(out, "xml:base", base_uri);
}

// The constructor opened this element by hand, so it is ended by hand too, while the other classes
// leave that to their scoped_element base.
scoped_feed::~scoped_feed() { out_->end_element("feed"); }

// Each call writes a further id element; an earlier one is not replaced. The flag is set after the
// write, so it stays false if the write throws.
scoped_feed& scoped_feed::id(std::string const& text) {
    text_child(*out_, "id", text);
    has_id_ = true;
    return *this;
}

scoped_feed& scoped_feed::title(std::string const& text) {
    text_child(*out_, "title", text);
    has_title_ = true;
    return *this;
}

// The text is written as given, so the caller supplies a valid RFC 3339 time. Unlike an entry, a
// feed adds no time of its own at destruction.
scoped_feed& scoped_feed::updated(std::string const& text) {
    text_child(*out_, "updated", text);
    has_updated_ = true;
    return *this;
}

scoped_feed& scoped_feed::author(std::string const& name) {
    author_child(*out_, name);
    has_author_ = true;
    return *this;
}

// --- entry ---------------------------------------------------------------------

scoped_entry::scoped_entry(scoped_feed& feed, clock_ptr clock)
    : scoped_element(feed.xml_stream(), "entry"), out_(&feed.xml_stream()), clock_(std::move(clock)) {}

// For an entry that is the root of its document: with no feed around it, it has to declare the
// Atom namespace itself.
scoped_entry::scoped_entry(xml_ostream_base& out, clock_ptr clock)
    : scoped_element(out, "entry"), out_(&out), clock_(std::move(clock)) {
    attribute(out, "xmlns", ATOM_NAMESPACE);
}

// This body runs before the base destructor, while the entry is still open, so the missing time
// can be added as its last child. No exception may leave a destructor, hence the catch around the
// write.
scoped_entry::~scoped_entry() {
    if (!has_updated_) {
        try {
            // A null clock is allowed and means the system timer.
            auto now = clock_ ? clock_->now() : kerrow::get_system_timer()->now();
            text_child(*out_, "updated", kerrow::as_rfc3339_utc(now));
        } catch (...) {
            // A stream that cannot take the text still gets its end tag.
        }
    }
}

scoped_entry& scoped_entry::id(std::string const& text) {
    text_child(*out_, "id", text);
    has_id_ = true;
    return *this;
}

scoped_entry& scoped_entry::title(std::string const& text) {
    text_child(*out_, "title", text);
    has_title_ = true;
    return *this;
}

scoped_entry& scoped_entry::summary(std::string const& text) {
    text_child(*out_, "summary", text);
    has_summary_ = true;
    return *this;
}

// Calling this keeps the destructor from adding the current time as a second updated element.
scoped_entry& scoped_entry::updated(std::string const& text) {
    text_child(*out_, "updated", text);
    has_updated_ = true;
    return *this;
}

scoped_entry& scoped_entry::author(std::string const& name) {
    author_child(*out_, name);
    has_author_ = true;
    return *this;
}

// --- text construct ------------------------------------------------------------

namespace {
char const* type_text(scoped_text_construct::types t) {
    switch (t) {
    case scoped_text_construct::text: return "text";
    case scoped_text_construct::html: return "html";
    case scoped_text_construct::xhtml: return "xhtml";
    }
    // Reached only for a value outside the three enumerators, such as one made by a cast; the type
    // attribute is then empty.
    return "";
}
} // namespace

scoped_text_construct::scoped_text_construct(scoped_feed& feed, std::string const& name, types type)
    : scoped_text_construct(feed.xml_stream(), name, type) {}

scoped_text_construct::scoped_text_construct(xml_ostream_base& out, std::string const& name, types type)
    : scoped_element(out, name), out_(&out), type_(type) {
    attribute(out, "type", type_text(type));
    // Atom requires XHTML text to sit in a single div of the XHTML namespace, so the wrapper is
    // supplied here and the caller writes only what goes inside it.
    if (type == xhtml) {
        out.start_element("div");
        attribute(out, "xmlns", XHTML_NAMESPACE);
    }
    // Completes the start tag now, so whatever the caller writes to the stream next is content. No
    // attribute can be added to the element afterwards.
    out.close_start_tag();
}

// The div is the inner element, so it must end here, before the base destructor ends the outer
// one.
scoped_text_construct::~scoped_text_construct() {
    if (type_ == xhtml) out_->end_element("div");
}

// --- link ----------------------------------------------------------------------

scoped_link::scoped_link(scoped_feed& feed, std::string const& href) : scoped_link(feed.xml_stream(), href) {}

scoped_link::scoped_link(xml_ostream_base& out, std::string const& href) : scoped_element(out, "link"), out_(&out) {
    attribute(out, "href", href);
}

scoped_link::~scoped_link() = default;

// Adds to the start tag the constructor left open. Call it at most once per link, since XML
// forbids repeating an attribute.
scoped_link& scoped_link::rel(std::string const& text) {
    attribute(*out_, "rel", text);
    return *this;
}

scoped_link& scoped_link::hreflang(std::string const& text) {
    attribute(*out_, "hreflang", text);
    return *this;
}

scoped_link& scoped_link::title(std::string const& text) {
    attribute(*out_, "title", text);
    return *this;
}

scoped_link& scoped_link::type(std::string const& text) {
    attribute(*out_, "type", text);
    return *this;
}

scoped_link& scoped_link::length(std::uint32_t value) {
    attribute(*out_, "length", std::to_string(value));
    return *this;
}

// For a link placed where Atom is not the default namespace; inside a feed the declaration is
// inherited.
scoped_link& scoped_link::xmlns_atom() {
    attribute(*out_, "xmlns", ATOM_NAMESPACE);
    return *this;
}

// --- category ------------------------------------------------------------------

scoped_category::scoped_category(xml_ostream_base& out, std::string const& term)
    : scoped_element(out, "category"), out_(&out) {
    attribute(out, "term", term);
}

// The prefix "app" gives the element app:category. An enclosing element must bind the prefix, as
// nothing is declared here.
scoped_category::scoped_category(xml_ostream_base& out, std::string const& term, std::string const& prefix)
    : scoped_element(out, prefix + ":category"), out_(&out) {
    attribute(out, "term", term);
}

scoped_category::~scoped_category() = default;

scoped_category& scoped_category::scheme(std::string const& text) {
    attribute(*out_, "scheme", text);
    return *this;
}

scoped_category& scoped_category::label(std::string const& text) {
    attribute(*out_, "label", text);
    return *this;
}

// --- collection ------------------------------------------------------------------

scoped_collection::scoped_collection(xml_ostream_base& out, std::string const& title, std::string const& href)
    : scoped_element(out, "collection") {
    // The href has to come first, because the title child ends the start tag. The atom prefix used
    // for that child must be bound further out.
    attribute(out, "href", href);
    text_child(out, "atom:title", title);
}

scoped_collection::~scoped_collection() = default;

scoped_collection& scoped_collection::accept(std::string const&) { return *this; }

// --- content -------------------------------------------------------------------

scoped_content::scoped_content(xml_ostream_base& out, std::string const& type) : scoped_element(out, "content") {
    attribute(out, "type", type);
}

// For content kept elsewhere: Atom wants the element empty when src is present, so nothing should
// be written into it.
scoped_content::scoped_content(xml_ostream_base& out, std::string const& type, std::string const& src)
    : scoped_element(out, "content") {
    attribute(out, "type", type);
    attribute(out, "src", src);
}

scoped_content::~scoped_content() = default;

// --- category subset -------------------------------------------------------------

namespace paext {

namespace {
void uri_template(xml_ostream_base& out, kerrow::net::URI const& uri) {
    out.start_attribute("uri_template");
    out.write_text(uri.string());
    out.write_text(uri.has_query() ? "{&category}" : "{?category}");
    out.end_attribute();
}
} // namespace

scoped_category_subset::scoped_category_subset(xml_ostream_base& out, kerrow::net::URI const& uri)
    : scoped_element(out, "category-subset") {
    uri_template(out, uri);
}

// Same template, but the element name carries a prefix that an enclosing element must have bound.
scoped_category_subset::scoped_category_subset(xml_ostream_base& out, kerrow::net::URI const& uri,
                                               std::string const& prefix)
    : scoped_element(out, prefix + ":category-subset") {
    uri_template(out, uri);
}

scoped_category_subset::~scoped_category_subset() = default;

} // namespace paext

} // namespace kerrow::atom::syndication
