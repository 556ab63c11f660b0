/*
 * Serves the state of one output handler from the scheduler tree as an XML payload with its
 * status, its connection and a list of renderer hosts. The lookup accepts only handler nodes of a
 * supported type and gives the node itself to the resource, whose etag and get each take the
 * document lock again. The payload is built from small writers that must nest correctly: the
 * scoped objects open elements on construction and close them when they are destroyed.
 */
#include "webhall_core/output_resource.hpp"

#include "kerrow/net/percent_encoding.hpp"
#include "webhall_core/element_helpers.hpp"

#include "kerrow/http/accept.hpp"
#include "kerrow/http/errors.hpp"
#include "kerrow/http/reply_helpers.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/xml/xml_io.hpp"

#include <sstream>

namespace tollary::plugin::webhall {

namespace tu = trevo::treeutil;

output_lookup::~output_lookup() = default;

kerrow::http::resource_ptr output_lookup::lookup(std::string const& encoded_path, kerrow::http::request::query_map const&) {
    // Links carry tree paths percent-encoded (pct_encode_path).
    std::string const path = kerrow::pct_decode(encoded_path);
    trevo::document const doc = get_document();
    trevo::document_lock lock(doc);
    // The path is appended without a separator, so it has to bring its own leading slash.
    trevo::node const handler = tu::get_entry(doc.as_node(), "/scheduler" + path);
    if (!is_output_handler(handler))
        throw kerrow::http::not_found_error("Invalid output.");
    return std::make_shared<output_resource>(handler);
}

// Takes a null node, so the lookup can pass on a failed search and answer not found for it as for
// a node of the wrong kind.
bool is_output_handler(trevo::node const& n) {
    if (!n || n->type() != trevo::node_types::element_node || n->name() != "handler")
        return false;
    std::string const type = n->get_attribute("type");
    return type == "plexo" || type == "video";
}

output_resource::output_resource(trevo::node handler)
    : terminal_resource(kerrow::http::GET | kerrow::http::OPTIONS), handler_(std::move(handler)) {}

output_resource::~output_resource() = default;

// The checksum covers the handler's whole XML, so a change to its attributes or to anything below
// it normally gives a new tag, even where get does not show the changed part.
std::string output_resource::etag(kerrow::http::request_ptr const&) {
    trevo::document_lock lock(handler_->get_document());
    std::ostringstream text;
    trevo::write_xml(handler_, text);
    return crc32_text(text.str());
}

void output_resource::get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) {
    trevo::document_lock lock(handler_->get_document());
    std::ostream& body = kerrow::http::reply_start(*rep, 200, kerrow::http::mime::payload.param("type", "output"));
    kerrow::xml::xml_ostream out(body);
    out.write_markup("<?xml version='1.0' encoding='UTF-8'?>");
    {
        scoped_payload payload(out, (req->base_uri() / "models/output").string());
        write_payload_field(out, "type", "plexo");
        write_payload_field(out, "status", handler_->get_attribute("status"));
        std::string const connected = handler_->get_attribute("connected");
        write_payload_field(out, "connected", connected.empty() ? "no" : connected);
        // Declared after the payload and so destroyed before it: the list and its field close
        // first, then the payload. Host rows must be written while this object lives, or they
        // would fall outside the list.
        scoped_list_field renderers(out, "renderers");
        if (handler_->get_attribute("type") == "video") {
            trevo::node const host = tu::find_child_element(handler_, "hostname");
            // A video handler's own host comes first in the list; without a hostname child the row
            // is still written, with an empty host.
            write_host_row(out, host ? tu::simple_flatten(trevo::const_node(host)) : std::string());
        }
        trevo::node const renderer = tu::acquire_child_element(handler_, "renderer");
        for (trevo::node_impl* c : renderer->children())
            if (c->type() == trevo::node_types::element_node)
                write_host_row(out, c->get_entry_name());
    }
}

void write_payload_field(kerrow::xml::xml_ostream_base& out, std::string const& name, std::string const& value) {
    out.start_element("field");
    out.start_attribute("name");
    out.write_text(name);
    out.end_attribute();
    out.close_start_tag();
    out.start_element("value");
    out.close_start_tag();
    out.write_text(value);
    out.end_element("value");
    out.end_element("field");
}

scoped_list_field::scoped_list_field(kerrow::xml::xml_ostream_base& out, std::string const& name) : out_(&out) {
    out.start_element("field");
    out.start_attribute("name");
    out.write_text(name);
    out.end_attribute();
    out.close_start_tag();
    out.start_element("list");
    out.close_start_tag();
}

// Closes in the reverse order of the constructor. The stream is held by pointer and must outlive
// this object.
scoped_list_field::~scoped_list_field() {
    out_->end_element("list");
    out_->end_element("field");
}

void write_host_row(kerrow::xml::xml_ostream_base& out, std::string const& host) {
    // Only the static start is used here, with no scoped object to close the payload, so the end
    // tag is written explicitly.
    scoped_payload::start(out);
    out.close_start_tag();
    write_payload_field(out, "host", host);
    out.end_element("payload");
}

} // namespace tollary::plugin::webhall
