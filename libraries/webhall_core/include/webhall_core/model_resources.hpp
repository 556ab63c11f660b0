#pragma once

// The documents clients need to build element data: a template's model
// (resource type "model_morf"; four-layer templates link their master
// template), a four-layer template's master template and a scene entry's
// scene info (types "model_master_template" and "scene_info", through the
// tree-node lookup). Read-only, nothing cached.

#include "kerrow/http/resource.hpp"
#include "kerrow/net/uri_reference.hpp"
#include "kerrow/xml/xml_ostream.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"
#include "webhall_core/router.hpp"

#include <string>

namespace tollary::plugin::webhall {

// The node has a child "layers" (a four-layer template).
bool has_layers(trevo::node const& n);
// From the first "<model" up to the first "<schema" after it; "" when
// either is missing.
std::string model_start_text(std::string const& model_xml);
// The root element's children printed raw; "" when the text does not parse.
std::string model_inner_xml(std::string const& model_xml);
// Every AtomPub (or unqualified) "collection" with a "src": the authority
// after its first "http://" becomes the base URI's; the document printed
// again with tab indentation. Text that does not parse stays as it is.
void rewrite_collection_sources(kerrow::net::URI const& base_uri, std::string& text);

class models_morf_lookup : public sequencer_lookup_base {
public:
    using sequencer_lookup_base::sequencer_lookup_base;
    // The percent-decoded path names the template; 404 when nothing.
    kerrow::http::resource_ptr lookup(std::string const& path, kerrow::http::request::query_map const& query) override;
};

class model_resource : public kerrow::http::terminal_resource {
public:
    model_resource(std::string template_path, trevo::document doc);
    ~model_resource() override;
    void get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) override;
    virtual void write_schema(kerrow::xml::xml_ostream_base& out, std::string const& model_xml,
                              kerrow::http::request& req, kerrow::http::reply& rep) = 0;

protected:
    // The flattened text of the template's "model_xml"; "" when missing.
    std::string model_xml_text() const;

    std::string template_path_;
    trevo::document document_;
};

// The stored schema with collection sources moved to the request's authority.
class default_template_model_resource : public model_resource {
public:
    using model_resource::model_resource;
    ~default_template_model_resource() override;
    void write_schema(kerrow::xml::xml_ostream_base& out, std::string const& model_xml, kerrow::http::request& req,
                      kerrow::http::reply& rep) override;
};

// The stored schema as it is and the link to the master template.
class four_layer_model_resource : public model_resource {
public:
    using model_resource::model_resource;
    ~four_layer_model_resource() override;
    void write_schema(kerrow::xml::xml_ostream_base& out, std::string const& model_xml, kerrow::http::request& req,
                      kerrow::http::reply& rep) override;
};

class master_template_resource : public kerrow::http::terminal_resource {
public:
    master_template_resource(trevo::document doc, std::string template_path);
    ~master_template_resource() override;
    void get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) override;

private:
    trevo::document document_;
    std::string template_path_;
};

// The one_of choices of each "ref" layer, each choice a reflink to its
// scene info.
void write_master_template_layers(kerrow::xml::xml_ostream_base& out, trevo::node const& layers,
                                  kerrow::http::request& req);

class scene_info_resource : public kerrow::http::terminal_resource {
public:
    scene_info_resource(trevo::document doc, std::string scene_path);
    ~scene_info_resource() override;
    void get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) override;

private:
    trevo::document document_;
    std::string scene_path_;
};

} // namespace tollary::plugin::webhall
