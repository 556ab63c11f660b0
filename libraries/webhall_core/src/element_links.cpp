/*
 * Derives an element's ETag hash, its master template path and the links of its Atom entry. The
 * questions about an element are asked by visitors that share one base, which ignores non-graphic
 * kinds and follows references, and each leaves its answer in an object the caller owns. The hash
 * comes either at once or in two steps, where the parts are gathered first and hashed later; both
 * ways use the same traversal, so they agree. Links are put together as text from the entry URI.
 */
#include "webhall_core/element_links.hpp"

#include "webhall_core/element_helpers.hpp"

#include "element_library/errors.hpp"
#include "element_library/graphic_element.hpp"
#include "element_library/ref_element.hpp"
#include "kerrow/http/accept.hpp"
#include "element_library/payload_readers.hpp"
#include "kerrow_atom/syndication.hpp"


#include <map>
#include <memory>

namespace tollary::plugin::webhall {

namespace atom = kerrow::atom::syndication;

namespace {

// Nothing for the non-graphic kinds; references lead on.
class graphic_only_visitor : public runnable_element_common_graphic_visitor {
public:
    using runnable_element_common_graphic_visitor::visit;
    void visit(group_element&) override {}
    void visit(videowall_element&) override {}
    void visit(composite_element&) override {}
    void visit(video_element&) override {}
    void visit(weather_element&) override {}
    // The same visitor goes on to the element the references end at, so the answer for a reference
    // is that of its target.
    void visit(ref_element& e) override { e.end_of_chain()->accept(shared_from_this()); }
    void visit(null_element&) override {}
};

// The values get_data_payload gives its fields, in name order, each handed
// to the sink as it is read: an XML field as its text, any other field's
// text children in place (a text field of megabytes is not copied first).
class etag_hash_visitor : public graphic_only_visitor {
public:
    // Decides what becomes of the values: one implementation hashes them at once, the other stores
    // them. The traversal stays the same for both.
    struct sink {
        virtual void text(trevo::node_impl const& text_node) = 0;
        virtual void xml(std::string text) = 0;
        // Separates a graphic element without fields, which still has a hash, from a kind that has
        // none.
        bool graphic = false;
    };
    // Keeps a reference, so the sink must outlive the visitor.
    explicit etag_hash_visitor(sink& to) : to_(to) {}
    using graphic_only_visitor::visit;
    void visit(graphic_element& e) override {
        to_.graphic = true;
        named_field_map fields;
        collect_named_fields(trevo::node(e.get_node()->child("data")), fields);
        for (auto const& [name, entry] : fields) {
            if (!entry) continue;
            // A field counts as XML when its first child is an element named "xml" that has a
            // child of its own. An empty xml element therefore takes the text path below.
            trevo::node_impl const* const first = entry->first_child();
            if (first && first->type() == trevo::node_types::element_node && first->name() == "xml" &&
                first->first_child()) {
                to_.xml(element_builder::entry_text_or_xml(entry));
                continue;
            }
            // The text children that entry_text_or_xml joins.
            for (trevo::node_impl const* c = first; c; c = c->next_sibling())
                if (c->type() == trevo::node_types::text_node) to_.text(*c);
        }
    }

private:
    sink& to_;
};

class get_master_template_path_visitor : public graphic_only_visitor {
public:
    explicit get_master_template_path_visitor(std::string& result) : result_(result) {}
    using graphic_only_visitor::visit;
    void visit(graphic_element& e) override {
        // A failed lookup ends as an empty path, the same answer as for elements that are not
        // graphic.
        try {
            result_ = e.get_master_template_path();
        } catch (element_collection_error const&) {
            result_.clear();
        }
    }

private:
    std::string& result_;
};

// What the edit-media and alternate links of an entry carry.
enum class link_kind { none, feed, graphic };

// Kinds without an override here leave kind as the caller set it, so it has to start as none.
class link_kind_visitor : public graphic_only_visitor {
public:
    explicit link_kind_visitor(link_kind& kind) : kind_(kind) {}
    using graphic_only_visitor::visit;
    void visit(videowall_element&) override { kind_ = link_kind::feed; }
    void visit(composite_element&) override { kind_ = link_kind::feed; }
    void visit(video_element&) override { kind_ = link_kind::feed; }
    void visit(graphic_element&) override { kind_ = link_kind::graphic; }

private:
    link_kind& kind_;
};

// The text of the URI with another path, as with_path(uri, path).string().
std::string with_path_text(kerrow::net::URI const& uri, std::string_view path) {
    std::string text;
    if (uri.has_scheme()) {
        text += uri.get_scheme();
        text += ':';
    }
    if (uri.has_authority()) {
        text += "//";
        text += uri.get_authority();
    }
    text += path;
    if (uri.has_query()) {
        text += '?';
        text += uri.get_query();
    }
    if (uri.has_fragment()) {
        text += '#';
        text += uri.get_fragment();
    }
    return text;
}

// "/element_collection/shows/1" loses its prefix and becomes "/element/shows/1". A path without
// the prefix keeps its leading slash, so the test at the end avoids a double one: "/shows/1" gives
// the same result. An empty path gives "/element/".
std::string element_resource_path(kerrow::net::URI const& entry_uri) {
    static std::string const prefix = "/element_collection/";
    std::string rest = entry_uri.get_path();
    if (rest.compare(0, prefix.size(), prefix) == 0) rest.erase(0, prefix.size());
    return !rest.empty() && rest.front() == '/' ? "/element" + rest : "/element/" + rest;
}

} // namespace

// Hashes while the fields are being read, so nothing is stored. A non-graphic element gives an
// empty string rather than the checksum of nothing.
std::string generate_etag_hash(generic_element& element) {
    struct hashing : etag_hash_visitor::sink {
        void text(trevo::node_impl const& text_node) override { crc.add(text_node.text_value()); }
        void xml(std::string text) override { crc.add(text); }
        crc32_parts crc;
    } hashed;
    element.accept(std::make_shared<etag_hash_visitor>(hashed));
    return hashed.graphic ? hashed.crc.text() : std::string();
}

// Gathers what hash() needs so that the checksum can be computed later, apart from the element.
// Text nodes are held as snapshots instead of copied strings, and size_ adds up the bytes to be
// hashed.
etag_hash_parts share_etag_hash_parts(generic_element& element) {
    struct sharing : etag_hash_visitor::sink {
        void text(trevo::node_impl const& text_node) override {
            parts.parts_.emplace_back(text_node.create_snapshot());
            parts.size_ += text_node.text_value().size();
        }
        void xml(std::string text) override {
            // The size is taken before the move, which may leave the string empty.
            parts.size_ += text.size();
            parts.parts_.emplace_back(std::move(text));
        }
        etag_hash_parts parts;
    } shared;
    element.accept(std::make_shared<etag_hash_visitor>(shared));
    shared.parts.graphic_ = shared.graphic;
    // The explicit move is needed because parts is a member of a local object, and a plain return
    // would copy it.
    return std::move(shared.parts);
}

// Feeds the parts in the order they were gathered. The checksum doesn't depend on how the text is
// cut, so it equals that of generate_etag_hash for the same content.
std::string etag_hash_parts::hash() const {
    if (!graphic_) return {};
    crc32_parts crc;
    for (auto const& part : parts_) {
        if (auto const* text = std::get_if<std::string>(&part))
            crc.add(*text);
        else
            crc.add(std::get<trevo::const_node_data_ptr>(part)->tag_or_text());
    }
    return crc.text();
}

std::string find_master_template_path(generic_element& element) {
    std::string result;
    element.accept(std::make_shared<get_master_template_path_visitor>(result));
    return result;
}

void write_self_link(kerrow::xml::xml_ostream_base& out, std::string const& entry_href) {
    atom::scoped_link(out, entry_href).rel("self").type("application/atom+xml;type=entry");
}

void write_edit_link(kerrow::xml::xml_ostream_base& out, std::string const& entry_href) {
    atom::scoped_link(out, entry_href).rel("edit").type("application/atom+xml;type=entry");
}

// Group, weather and null elements get no links. For the rest, the feed kinds and the graphic kind
// receive the same two links and differ only in the media types.
void write_media_links(generic_element& element, kerrow::xml::xml_ostream_base& out,
                       kerrow::net::URI const& entry_uri) {
    link_kind kind = link_kind::none;
    element.accept(std::make_shared<link_kind_visitor>(kind));
    if (kind == link_kind::none) return;
    static std::string const feed = mime_type_text(kerrow::http::mime::atom_feed);
    static std::string const payload = mime_type_text(kerrow::http::mime::payload);
    static std::string const element_payload = mime_type_text(kerrow::http::mime::payload_element);
    bool const is_feed = kind == link_kind::feed;
    // The text of element_resource_uri (a URI reads back as its text).
    atom::scoped_link(out, with_path_text(entry_uri, element_resource_path(entry_uri)))
        .rel("edit-media")
        .type(is_feed ? feed : payload);
    atom::scoped_link(out, (entry_uri / "/").string()).rel("alternate").type(is_feed ? feed : element_payload);
}

kerrow::net::URI with_path(kerrow::net::URI const& uri, std::string const& path) {
    return kerrow::net::URI(with_path_text(uri, path));
}

// Shares element_resource_path with the edit-media link, so the address written there and the one
// returned here stay the same.
kerrow::net::URI element_resource_uri(kerrow::net::URI const& entry_uri) {
    return with_path(entry_uri, element_resource_path(entry_uri));
}

} // namespace tollary::plugin::webhall
