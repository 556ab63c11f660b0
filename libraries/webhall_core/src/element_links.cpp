#include "webhall_core/element_links.hpp"

#include "webhall_core/element_helpers.hpp"

#include "element_library/errors.hpp"
#include "element_library/graphic_element.hpp"
#include "element_library/ref_element.hpp"
#include "kerrow/http/accept.hpp"
#include "element_library/payload_readers.hpp"
#include "kerrow_atom/syndication.hpp"

#include <boost/crc.hpp>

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
    void visit(ref_element& e) override { e.get_referred_element()->accept(shared_from_this()); }
    void visit(null_element&) override {}
};

class generate_etag_hash_visitor : public graphic_only_visitor {
public:
    explicit generate_etag_hash_visitor(std::string& result) : result_(result) {}
    using graphic_only_visitor::visit;
    // The values get_data_payload gives its fields, in name order, hashed
    // as they are read (a payload of their own per entry cost more than
    // the rest of the hash).
    void visit(graphic_element& e) override {
        named_field_map fields;
        collect_named_fields(trevo::node(e.get_node()->child("data")), fields);
        boost::crc_32_type crc;
        for (auto const& [name, entry] : fields) {
            std::string const value = element_builder::entry_text_or_xml(entry);
            crc.process_bytes(value.data(), value.size());
        }
        result_ = std::to_string(static_cast<std::uint32_t>(crc.checksum()));
    }

private:
    std::string& result_;
};

class get_master_template_path_visitor : public graphic_only_visitor {
public:
    explicit get_master_template_path_visitor(std::string& result) : result_(result) {}
    using graphic_only_visitor::visit;
    void visit(graphic_element& e) override {
        try {
            result_ = e.get_master_template_path();
        } catch (element_collection_error const&) {
            result_.clear();
        }
    }

private:
    std::string& result_;
};

class generate_alt_link_visitor : public graphic_only_visitor {
public:
    generate_alt_link_visitor(kerrow::xml::xml_ostream_base& out, kerrow::net::URI href, std::string rel,
                              bool element_payload_type)
        : out_(out), href_(std::move(href)), rel_(std::move(rel)), element_payload_type_(element_payload_type) {}
    using graphic_only_visitor::visit;
    void visit(videowall_element&) override { link(feed_type()); }
    void visit(composite_element&) override { link(feed_type()); }
    void visit(video_element&) override { link(feed_type()); }
    void visit(graphic_element&) override {
        static std::string const element_payload = mime_type_text(kerrow::http::mime::payload_element);
        static std::string const payload = mime_type_text(kerrow::http::mime::payload);
        link(element_payload_type_ ? element_payload : payload);
    }

private:
    static std::string const& feed_type() {
        static std::string const text = mime_type_text(kerrow::http::mime::atom_feed);
        return text;
    }
    void link(std::string const& type) { atom::scoped_link(out_, href_.string()).rel(rel_).type(type); }

    kerrow::xml::xml_ostream_base& out_;
    kerrow::net::URI href_;
    std::string rel_;
    bool element_payload_type_;
};

} // namespace

std::string generate_etag_hash(generic_element& element) {
    std::string result;
    element.accept(std::make_shared<generate_etag_hash_visitor>(result));
    return result;
}

std::string find_master_template_path(generic_element& element) {
    std::string result;
    element.accept(std::make_shared<get_master_template_path_visitor>(result));
    return result;
}

void write_self_link(kerrow::xml::xml_ostream_base& out, kerrow::net::URI const& entry_uri) {
    atom::scoped_link(out, entry_uri.string()).rel("self").type("application/atom+xml;type=entry");
}

void write_edit_link(kerrow::xml::xml_ostream_base& out, kerrow::net::URI const& entry_uri) {
    atom::scoped_link(out, entry_uri.string()).rel("edit").type("application/atom+xml;type=entry");
}

void write_alternate_link(generic_element& element, kerrow::xml::xml_ostream_base& out,
                          kerrow::net::URI const& entry_uri) {
    element.accept(std::make_shared<generate_alt_link_visitor>(out, entry_uri / "/", "alternate", true));
}

void write_edit_media_link(generic_element& element, kerrow::xml::xml_ostream_base& out,
                           kerrow::net::URI const& entry_uri) {
    element.accept(
        std::make_shared<generate_alt_link_visitor>(out, element_resource_uri(entry_uri), "edit-media", false));
}

kerrow::net::URI with_path(kerrow::net::URI const& uri, std::string const& path) {
    std::string text;
    if (uri.has_scheme()) text += uri.get_scheme() + ":";
    if (uri.has_authority()) text += "//" + uri.get_authority();
    text += path;
    if (uri.has_query()) text += "?" + uri.get_query();
    if (uri.has_fragment()) text += "#" + uri.get_fragment();
    return kerrow::net::URI(text);
}

kerrow::net::URI element_resource_uri(kerrow::net::URI const& entry_uri) {
    static std::string const prefix = "/element_collection/";
    std::string rest = entry_uri.get_path();
    if (rest.compare(0, prefix.size(), prefix) == 0) rest.erase(0, prefix.size());
    std::string const path = !rest.empty() && rest.front() == '/' ? "/element" + rest : "/element/" + rest;
    return with_path(entry_uri, path);
}

} // namespace tollary::plugin::webhall
