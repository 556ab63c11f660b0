#pragma once

// One element shown and never changed: as an entry of its collection, or
// as its element resource. GET and OPTIONS only; both give entity tags.

#include "element_library/generic_element.hpp"
#include "kerrow/http/resource.hpp"
#include "trevo/document.hpp"
#include "webhall_core/preview_configuration.hpp"

#include <memory>
#include <string>

namespace tollary::plugin::webhall {

// A reply that only collects its body (status and fields are dropped):
// entity tags of bodies that a visitor writes to a reply.
class buffered_body : public kerrow::http::reply {
public:
    explicit buffered_body(std::ostream& out) : out_(&out) {}
    void status(int) override {}
    void location(kerrow::net::URI const&) override {}
    void content_type(kerrow::http::mime_type const&) override {}
    void header(std::string const&, std::string const&) override {}
    std::ostream& body() override { return *out_; }
    void async_write(std::string_view, write_completion) override {}
    void flush() override {}
    void omit_body() override {}

private:
    std::ostream* out_;
};

class read_only_element_collection_entry_resource : public kerrow::http::buffered_resource {
public:
    read_only_element_collection_entry_resource(std::shared_ptr<generic_element> element,
                                                preview_configuration_ptr preview, trevo::document doc);
    ~read_only_element_collection_entry_resource() override;
    // crc32_text of the editable entry under the request's base URI.
    std::string etag(kerrow::http::request_ptr const& req) override;
    void get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) override;

private:
    std::shared_ptr<generic_element> element_;
    preview_configuration_ptr preview_;
    trevo::document doc_;
};

class read_only_element_resource : public kerrow::http::terminal_resource {
public:
    read_only_element_resource(std::shared_ptr<generic_element> element, preview_configuration_ptr preview,
                               trevo::document doc);
    ~read_only_element_resource() override;
    // crc32_text of the body under an empty base URI, so that proxies and
    // host names do not change it; the completion error for an incomplete
    // element.
    std::string etag(kerrow::http::request_ptr const& req) override;
    void get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) override;

private:
    std::shared_ptr<generic_element> element_;
    preview_configuration_ptr preview_;
    trevo::document doc_;
    bool element_data_ = true;
};

} // namespace tollary::plugin::webhall
