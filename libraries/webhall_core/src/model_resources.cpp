/*
 * Answers GET requests for template models, master templates and scene info, read from a document
 * tree and written as XML. For models, the lookup picks one of two resources by whether the
 * template has a layers child; both share a get that writes the outer model element and leaves its
 * content to write_schema. Stored model text goes to the reply body raw, next to what the XML
 * stream writes, so the order of the two matters. The resources keep a document and a path, not a
 * node, and resolve the path again under the lock in each get.
 */
#include "webhall_core/model_resources.hpp"

#include "webhall_core/resource_helpers.hpp"

#include "kerrow/http/accept.hpp"
#include "kerrow/http/errors.hpp"
#include "kerrow/http/reply_helpers.hpp"
#include "kerrow/net/percent_encoding.hpp"
#include "kerrow_atom/namespaces.hpp"
#include "kerrow_atom/syndication.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/element_to_xml.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/references.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/xml/xml_io.hpp"

#include "xml_names.hpp"

#include <pugixml.hpp>

#include <sstream>

namespace tollary::plugin::webhall {

namespace tu = trevo::treeutil;
namespace syn = kerrow::atom::syndication;
using kerrow::http::reply_ptr;
using kerrow::http::request_ptr;

namespace {

char const declaration[] = "<?xml version='1.0' encoding='UTF-8'?>";
char const app_namespace[] = "http://www.w3.org/2007/app";

kerrow::http::mime_type const master_template_type("application", "vnd.morvane.mastertemplate+xml");
kerrow::http::mime_type const scene_info_type("application", "vnd.morvane.sceneinfo+xml");

// An element without a namespace passes too: model_inner_xml drops the root element, and with it a
// default namespace declared there, before the text is parsed again.
bool is_app_collection_with_src(pugi::xml_node n) {
    if (n.type() != pugi::node_element || local_name(n) != "collection" || !n.attribute("src"))
        return false;
    std::string const ns = namespace_of(n);
    return ns.empty() || ns == app_namespace;
}

// Depth first, so matches come out in document order, and the walk goes on below a match. The
// handles are valid only as long as the caller's document.
void collect(pugi::xml_node n, std::vector<pugi::xml_node>& out) {
    for (pugi::xml_node c : n.children()) {
        if (is_app_collection_with_src(c))
            out.push_back(c);
        collect(c, out);
    }
}

void write_attribute(kerrow::xml::xml_ostream_base& out, std::string_view name, std::string_view value) {
    out.start_attribute(name);
    out.write_text(value);
    out.end_attribute();
}

} // namespace

bool has_layers(trevo::node const& n) { return n && tu::find_child_element(n, "layers"); }

// Cuts the text from the model start tag up to, but not including, the schema start tag, so
// attributes and namespace declarations stay as stored. With the model tag at 0 and the schema tag
// at 40, the first 40 characters come back. If either is missing the result is empty, and get then
// builds a model element of its own.
std::string model_start_text(std::string const& model_xml) {
    std::size_t const model = model_xml.find("<model");
    if (model == std::string::npos)
        return {};
    std::size_t const schema = model_xml.find("<schema", model);
    if (schema == std::string::npos)
        return {};
    return model_xml.substr(model, schema - model);
}

// Prints the children of the root element without the root itself. By default pugixml keeps no
// declaration or comment nodes, so the document's first child is that root. Empty or unparsable
// text gives an empty string, which write_schema takes as nothing to copy.
std::string model_inner_xml(std::string const& model_xml) {
    pugi::xml_document doc;
    if (!doc.load_buffer(model_xml.data(), model_xml.size()))
        return {};
    std::ostringstream out;
    for (pugi::xml_node c : doc.first_child().children())
        c.print(out, "", pugi::format_raw);
    return out.str();
}

// Text that does not parse is left as it was. Otherwise it is replaced by a tab-indented print,
// even if no source changed.
void rewrite_collection_sources(kerrow::net::URI const& base_uri, std::string& text) {
    pugi::xml_document doc;
    if (!doc.load_buffer(text.data(), text.size()))
        return;
    std::vector<pugi::xml_node> found;
    collect(doc, found);
    std::string const authority = base_uri.get_authority();
    for (pugi::xml_node n : found) {
        pugi::xml_attribute src = n.attribute("src");
        std::string value = src.value();
        std::size_t const scheme = value.find("http://");
        if (scheme == std::string::npos)
            continue;
        // The prefix is 7 characters long. With it at 0 and a host of 9 characters, start is 7 and
        // the next slash is at 16, so 9 characters, port included, give way to the authority.
        // Without a later slash, the rest of the value is replaced.
        std::size_t const start = scheme + 7;
        std::size_t const end = value.find('/', start);
        value.replace(start, (end == std::string::npos ? value.size() : end) - start, authority);
        src.set_value(value.c_str());
    }
    std::ostringstream out;
    doc.print(out, "\t", pugi::format_indent);
    text = out.str();
}

// -- models ------------------------------------------------------------------

kerrow::http::resource_ptr models_morf_lookup::lookup(std::string const& path, kerrow::http::request::query_map const&) {
    std::string decoded = kerrow::url_unescape(path);
    // Later "/model_xml" is appended to this path, so a slash left here would be doubled.
    strip_trailing_slash(decoded);
    trevo::document const doc = get_document();
    trevo::document_lock lock(doc);
    trevo::node const n = get_entry_or_not_found(doc, decoded);
    // The class is chosen under a lock that ends with this call. The model get does not look for
    // layers again, so the choice stands even if the template changes in between.
    if (has_layers(n))
        return std::make_shared<four_layer_model_resource>(decoded, doc);
    return std::make_shared<default_template_model_resource>(decoded, doc);
}

model_resource::model_resource(std::string template_path, trevo::document doc)
    : terminal_resource(kerrow::http::GET | kerrow::http::OPTIONS), template_path_(std::move(template_path)),
      document_(std::move(doc)) {}

model_resource::~model_resource() = default;

std::string model_resource::model_xml_text() const {
    trevo::node const n = tu::get_entry(document_.as_node(), template_path_ + "/model_xml");
    return n ? tu::simple_flatten(n) : std::string();
}

void model_resource::get(request_ptr const& req, reply_ptr const& rep) {
    std::ostream& body = kerrow::http::reply_start(*rep, 200, kerrow::http::mime::model);
    body << declaration;
    trevo::document_lock lock(document_);
    std::string const model = model_xml_text();
    std::string const start = model_start_text(model);
    kerrow::xml::xml_ostream out(body);
    if (!start.empty()) {
        // Written past the stream, which therefore does not know that the element is open; that is
        // why the end tag is written by hand below.
        body << start;
        write_schema(out, model, *req, *rep);
        out.close_start_tag();
        body << "</model>";
        return;
    }
    // Reached when there is no model text, and also when it has a model but no schema element. The
    // empty text passed to write_schema then keeps any stored content out of the reply.
    out.start_element("model");
    write_attribute(out, "xmlns", syn::PLEXO_TYPES_NAMESPACE);
    out.close_start_tag();
    write_schema(out, "", *req, *rep);
    out.end_element("model");
}

default_template_model_resource::~default_template_model_resource() = default;

void default_template_model_resource::write_schema(kerrow::xml::xml_ostream_base& out, std::string const& model_xml,
                                                   kerrow::http::request& req, kerrow::http::reply& rep) {
    std::string inner = model_inner_xml(model_xml);
    if (inner.empty())
        return;
    rewrite_collection_sources(req.base_uri(), inner);
    // The inner XML bypasses the stream, so a start tag still open there must be finished first,
    // or the text would land inside it.
    out.close_start_tag();
    rep.body() << inner;
}

four_layer_model_resource::~four_layer_model_resource() = default;

// Unlike the default template variant, this one leaves collection sources as stored. The link to
// the master template is added even when there is no stored content.
void four_layer_model_resource::write_schema(kerrow::xml::xml_ostream_base& out, std::string const& model_xml,
                                             kerrow::http::request& req, kerrow::http::reply& rep) {
    std::string const inner = model_inner_xml(model_xml);
    if (!inner.empty()) {
        out.close_start_tag();
        rep.body() << inner;
    }
    kerrow::net::URI const href = req.base_uri() / "models/master_template" / template_path_;
    syn::scoped_link(out, href.string()).rel("master_template").xmlns_atom();
}

// -- master templates ----------------------------------------------------------

void write_master_template_layers(kerrow::xml::xml_ostream_base& out, trevo::node const& layers,
                                  kerrow::http::request& req) {
    kerrow::net::URI const scenes = req.base_uri() / "models" / "scene_info";
    for (auto* child : layers->children()) {
        trevo::node const c(child);
        if (c->type() != trevo::node_types::element_node || c->name() != "ref")
            continue;
        // A reference that leads nowhere, or to a layer without a one_of child, adds nothing to
        // the output.
        trevo::node const layer = tu::follow_simple_reference(c);
        trevo::node const one_of = layer ? tu::find_child_element(layer, "one_of") : trevo::node();
        if (!one_of)
            continue;
        kerrow::xml::scoped_element choices(out, "one_of");
        write_attributes_except_name(out, one_of);
        for (auto* choice_ptr : one_of->children()) {
            trevo::node const choice(choice_ptr);
            if (choice->type() != trevo::node_types::element_node)
                continue;
            kerrow::xml::scoped_element link(out, "reflink");
            write_attributes_except_name(out, choice);
            out.write_text((scenes / tu::get_text_content(trevo::const_node(choice))).string());
        }
    }
}

master_template_resource::master_template_resource(trevo::document doc, std::string template_path)
    : terminal_resource(kerrow::http::GET | kerrow::http::OPTIONS), document_(std::move(doc)),
      template_path_(std::move(template_path)) {}

master_template_resource::~master_template_resource() = default;

void master_template_resource::get(request_ptr const& req, reply_ptr const& rep) {
    trevo::document_lock lock(document_);
    trevo::node const t = get_entry_or_not_found(document_, template_path_);
    trevo::node const layers = tu::find_child_element(t, "layers");
    // Checked before reply_start, so that the error is not written into a reply already begun as a
    // 200.
    if (!layers) {
        kerrow::http::internal_server_error(*rep, "Failed to find necessary layers node for path " + template_path_);
        return;
    }
    std::ostream& body = kerrow::http::reply_start(*rep, 200, master_template_type);
    kerrow::xml::xml_ostream out(body);
    kerrow::xml::scoped_element root(out, "element");
    write_attribute(out, "name", t->get_attribute("name"));
    if (trevo::node const alternatives = tu::find_child_element(t, "default_alternatives")) {
        out.close_start_tag();
        trevo::write_xml(alternatives, body);
    }
    kerrow::xml::scoped_element entry(out, "entry");
    write_attribute(out, "name", "layers");
    write_master_template_layers(out, layers, *req);
}

// -- scene info ------------------------------------------------------------------

scene_info_resource::scene_info_resource(trevo::document doc, std::string scene_path)
    : terminal_resource(kerrow::http::GET | kerrow::http::OPTIONS), document_(std::move(doc)),
      scene_path_(std::move(scene_path)) {}

scene_info_resource::~scene_info_resource() = default;

void scene_info_resource::get(request_ptr const&, reply_ptr const& rep) {
    trevo::document_lock lock(document_);
    trevo::node const n = get_entry_or_not_found(document_, scene_path_);
    kerrow::http::reply_start(*rep, 200, scene_info_type) << tu::element_to_xml(n);
}

} // namespace tollary::plugin::webhall
