/*
 * Answers GET for one element, either as an entry of a collection or as a resource of its own. In
 * both classes a serialising visitor goes through the element under the document lock, and the
 * etag comes from another run of the same visitor type into a string, whose checksum is the tag.
 * No tag is stored, so every etag call pays for a full serialisation and reflects the document as
 * it is at that moment.
 */
#include "webhall_core/read_only_element_resources.hpp"

#include "webhall_core/element_helpers.hpp"
#include "webhall_core/element_serialisation.hpp"

#include "kerrow/http/accept.hpp"
#include "kerrow/http/reply_helpers.hpp"
#include "trevo/document_lock.hpp"

#include <sstream>

namespace tollary::plugin::webhall {


read_only_element_collection_entry_resource::read_only_element_collection_entry_resource(
    std::shared_ptr<generic_element> element, preview_configuration_ptr preview, trevo::document doc)
    : buffered_resource(kerrow::http::GET | kerrow::http::OPTIONS), element_(std::move(element)),
      preview_(std::move(preview)), doc_(std::move(doc)) {}

read_only_element_collection_entry_resource::~read_only_element_collection_entry_resource() = default;

void read_only_element_collection_entry_resource::get(kerrow::http::request_ptr const& req,
                                                      kerrow::http::reply_ptr const& rep) {
    trevo::document_lock lock(doc_);
    // Written into a buffer first: a failure leaves no half entry.
    std::ostringstream text;
    {
        // The inner scope destroys the XML stream before text is read below.
        kerrow::xml::xml_ostream out(text);
        element_->accept(std::make_shared<serialize_to_element_collection_entry_visitor>(
            doc_, *preview_, out, req->base_uri(), true, true, nullptr));
    }
    kerrow::http::reply_start(*rep, 200, kerrow::http::mime::atom_entry) << text.str();
}

std::string read_only_element_collection_entry_resource::etag(kerrow::http::request_ptr const& req) {
    std::ostringstream text;
    {
        kerrow::xml::xml_ostream out(text);
        // Gets false where get passes true as the sixth argument, so the hashed text need not
        // equal the body sent. The base URI is an input too, so the tag may differ between
        // addresses of the same element.
        auto const visitor = std::make_shared<serialize_to_element_collection_entry_visitor>(
            doc_, *preview_, out, req->base_uri(), true, false, nullptr);
        trevo::document_lock lock(doc_);
        element_->accept(visitor);
    }
    return crc32_text(text.str());
}

read_only_element_resource::read_only_element_resource(std::shared_ptr<generic_element> element,
                                                       preview_configuration_ptr preview, trevo::document doc)
    : terminal_resource(kerrow::http::GET | kerrow::http::OPTIONS), element_(std::move(element)),
      preview_(std::move(preview)), doc_(std::move(doc)) {}

read_only_element_resource::~read_only_element_resource() = default;

void read_only_element_resource::get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) {
    trevo::document_lock lock(doc_);
    // The visitor is handed the reply itself, whereas the entry class starts its reply only once
    // the text is complete.
    element_->accept(
        std::make_shared<serialize_to_element_resource_visitor>(doc_, rep, *preview_, req->base_uri(), element_data_));
}

std::string read_only_element_resource::etag(kerrow::http::request_ptr const&) {
    trevo::document_lock lock(doc_);
    // Comes ahead of the serialisation: if it throws, no tag is computed.
    check_element_completion(*element_);
    std::ostringstream text;
    auto const body = std::make_shared<buffered_body>(text);
    // An empty URI takes the place of the request's base, so the tag does not depend on the
    // address the client used.
    element_->accept(std::make_shared<serialize_to_element_resource_visitor>(doc_, body, *preview_,
                                                                             kerrow::net::URI(), element_data_));
    return crc32_text(text.str());
}

} // namespace tollary::plugin::webhall
