/*
 * Creates a new element from payload XML. build_payload_element parses the text, turns the model
 * URL into a template path, creates an element from the master template found there and applies
 * the payload to it. A parse error, an unusable URL or a missing template ends in an
 * element_builder_exception. The remaining helpers add text entries and turn identifiers into
 * names without slashes.
 */
#include "element_library/element_builder.hpp"

#include "element_library/apply_payload.hpp"
#include "element_library/master_template_element.hpp"
#include "kerrow/net/uri_reference.hpp"
#include "morflib/readers.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin::element_builder {

namespace {

std::string const& template_prefix() {
    static std::string const prefix = "/models/morf/";
    return prefix;
}

// For example, news/top comes out as news_SLASH_top.
std::string replace_slashes(std::string const& identifier) {
    std::string out;
    out.reserve(identifier.size());
    for (char c : identifier) {
        if (c == '/')
            out += "_SLASH_";
        else
            out += c;
    }
    return out;
}

} // namespace

std::string payload_error_text(morflib::parse_status status) {
    // The cast to int lets a status outside the listed values reach default, which gives an empty
    // text.
    switch (static_cast<int>(status)) {
    case 0: return "Ok";
    case 1: return "Error reading from file/stream";
    case 2: return "Could not allocate memory";
    case 3: return "XML syntax error";
    case 4: return "MORF semantic error";
    default: return std::string();
    }
}

// An absolute path must lie under the prefix, and cutting at prefix.size() - 1 keeps the prefix's
// last slash: /models/morf/lower becomes /lower. A relative path is returned unchanged. An empty
// result means that no template path could be derived, which create_element_for_model turns into
// an exception.
std::string model_uri_to_template_path(std::string const& model_url) {
    std::string const path = kerrow::net::URI(model_url).get_path();
    if (path.empty()) return std::string();
    if (path.front() != '/') return path;
    std::string const& prefix = template_prefix();
    if (path.compare(0, prefix.size(), prefix) == 0) return path.substr(prefix.size() - 1);
    return std::string();
}

trevo::node create_element_for_model(trevo::document const& doc, std::string const& model_url) {
    std::string const path = model_uri_to_template_path(model_url);
    if (path.empty()) throw element_builder_exception("invalid model uri: " + model_url);
    // A relative path starts where "/" does: the document's root element.
    trevo::node const root(doc.as_node() ? doc.as_node()->first_child() : nullptr);
    // Without a root element the lookup starts at the document node itself.
    trevo::node const template_node = trevo::treeutil::get_entry(root ? root : doc.as_node(), path);
    if (!template_node) throw element_builder_exception("No template for model uri: " + model_url);
    return create_element_from_master_template(doc, template_node);
}

trevo::node build_payload_element(trevo::document const& doc, std::string const& payload_xml, bool use_model,
                                  kerrow::logger_ptr const& logger) {
    morflib::payload payload;
    morflib::parse_status const status = morflib::morf_to_payload(payload_xml).parse(payload);
    if (status != morflib::parse_status::ok)
        throw element_builder_exception("Unable to parse payload. (" + payload_error_text(status) + ")");
    trevo::node const element = create_element_for_model(doc, payload.get_model_url());
    apply_payload(doc, element, payload, use_model, logger);
    // Added after apply_payload has run, so this entry holds the payload text as received and that
    // step does not see it.
    trevo::node const entry = doc->create_element("entry");
    entry->set_attribute("name", "payload_xml");
    entry->set_attribute("usage", "updating");
    // A null reference node makes insert_before append.
    entry->insert_before(doc->create_text_node(payload_xml), trevo::node::null);
    element->insert_before(entry, trevo::node::null);
    return element;
}

void add_text_entry(trevo::node const& parent, std::string const& name, std::string const& text) {
    // Empty text adds no entry at all, not an empty one.
    if (text.empty()) return;
    trevo::document const doc = parent->get_document();
    trevo::node const entry = doc->create_element(name);
    entry->insert_before(doc->create_text_node(text), trevo::node::null);
    parent->insert_before(entry, trevo::node::null);
}

void set_element_name(trevo::node const& element, std::string const& identifier) {
    element->set_attribute("name", replace_slashes(identifier));
}

std::string entry_name_of_identifier(std::string const& identifier) {
    // These two yield an empty name, as an empty identifier does, so the caller must be ready for
    // an empty result.
    if (identifier == "." || identifier == "..") return std::string();
    return replace_slashes(identifier);
}

} // namespace tollary::plugin::element_builder
