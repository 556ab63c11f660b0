#pragma once

// Outputs (resource type "output"): a render-engine or video handler entry
// below "/scheduler" as a payload document, and the small payload writers
// that the profile payload shares.

#include "kerrow/http/resource.hpp"
#include "kerrow/xml/xml_ostream.hpp"
#include "trevo/node.hpp"
#include "webhall_core/router.hpp"

#include <string>

namespace tollary::plugin::webhall {

class output_lookup : public sequencer_lookup_base {
public:
    using sequencer_lookup_base::sequencer_lookup_base;
    ~output_lookup() override;
    // 404 "Invalid output." unless "/scheduler" + path names an output handler.
    kerrow::http::resource_ptr lookup(std::string const& path, kerrow::http::request::query_map const& query) override;
};

class output_resource : public kerrow::http::terminal_resource {
public:
    explicit output_resource(trevo::node handler);
    ~output_resource() override;
    // crc32_text of the handler entry's XML.
    std::string etag(kerrow::http::request_ptr const& req) override;
    // Creates an empty "renderer" child when the handler has none.
    void get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) override;

private:
    trevo::node handler_;
};

// An element "handler" whose type is exactly "plexo" or "video".
bool is_output_handler(trevo::node const& n);

// <field name="..."><value>escaped value</value></field>
void write_payload_field(kerrow::xml::xml_ostream_base& out, std::string const& name, std::string const& value);

// <field name="..."><list> now, </list></field> at the end of the scope.
class scoped_list_field {
public:
    scoped_list_field(kerrow::xml::xml_ostream_base& out, std::string const& name);
    ~scoped_list_field();
    scoped_list_field(scoped_list_field const&) = delete;
    scoped_list_field& operator=(scoped_list_field const&) = delete;

private:
    kerrow::xml::xml_ostream_base* out_;
};

// One row payload (no model) with the field "host".
void write_host_row(kerrow::xml::xml_ostream_base& out, std::string const& host);

} // namespace tollary::plugin::webhall
