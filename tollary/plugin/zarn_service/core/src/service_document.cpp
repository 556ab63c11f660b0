#include "zarn_feed/service_document.hpp"

#include "kerrow_atom/namespace_resolver.hpp"
#include "kerrow_atom/namespaces.hpp"

#include "kerrow/net/percent_encoding.hpp"

#include <pugixml.hpp>

namespace tollary::plugin::quenby {

namespace syndication = kerrow::atom::syndication;

service_link::service_link(std::string name, std::string uri_template, std::string const& type)
    : name_(std::move(name)), uri_template_(std::move(uri_template)) {
    if (!kerrow::http::parse_mime_type(type, type_)) throw service_document_parse_error("Bad mime type: " + type);
}

kerrow::net::uri service_link::fill_uri_template(std::string_view value) const {
    std::string const encoded = kerrow::pct_encode(value);
    std::string const placeholder = "{" + name_ + "}";
    // Every occurrence, as if each search began at the start again. Written
    // out as the template is read: the text written never holds the
    // placeholder, so the first occurrence of the whole text is the one
    // that the text written ends with, and replacing it (by text without
    // braces) makes no earlier one.
    std::string text;
    text.reserve(uri_template_.size());
    for (char c : uri_template_) {
        text.push_back(c);
        if (c == '}' && text.size() >= placeholder.size() &&
            text.compare(text.size() - placeholder.size(), placeholder.size(), placeholder) == 0)
            text.replace(text.size() - placeholder.size(), placeholder.size(), encoded);
    }
    return kerrow::net::uri::parse(text);
}

kerrow::net::uri fill_uri_template(service_link const& link, std::string_view value) {
    return link.fill_uri_template(value);
}

service_collection::service_collection(service_link link, std::string tree_path, std::string resource)
    : service_link(std::move(link)), tree_path_(std::move(tree_path)), resource_(std::move(resource)) {}

namespace {

bool is(kerrow::xml::expanded_name const& n, char const* ns, char const* local) {
    return n.namespace_uri == ns && n.local_name == local;
}

void read_workspace(pugi::xml_node const& workspace, kerrow::xml::namespace_resolver const& names,
                    service_document& doc) {
    for (auto child = workspace.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        if (!is(names.resolve_node(child), syndication::APP_NAMESPACE, "collection")) continue;
        for (auto a = child.first_attribute(); a; a = a.next_attribute()) {
            if (!is(names.resolve_attribute(a), syndication::QUENBY_COLLECTION_TYPE_NAMESPACE, "type")) continue;
            if (std::string_view(a.value()) == "changelog")
                doc.changelog_collection = kerrow::net::uri::parse(child.attribute("href").value());
            break;
        }
    }
}

void read_resolve(pugi::xml_node const& resolve, service_document& doc) {
    std::string id = resolve.attribute("id").value();
    std::string uri_template = resolve.attribute("template").value();
    std::string type = resolve.attribute("type").value();
    if (auto path = resolve.attribute("trevo_path")) {
        doc.resolve_entries.emplace_back(service_link(std::move(id), std::move(uri_template), type), path.value(),
                                         resolve.attribute("resource").value());
    } else if (id == "objid") {
        doc.objid_link.emplace(std::move(id), std::move(uri_template), type);
    }
}

void read_url(pugi::xml_node const& url, service_document& doc) {
    if (std::string_view(url.attribute("rel").value()) != "changelist") return;
    doc.changelist_link.emplace("days", url.attribute("template").value(), url.attribute("type").value());
}

} // namespace

std::shared_ptr<service_document> parse_service_document(std::string_view text) {
    pugi::xml_document xml;
    auto result = xml.load_buffer(text.data(), text.size());
    if (!result)
        throw service_document_parse_error(std::string("Failed to parse service document. ") + "Reason: " +
                                           result.description());
    pugi::xml_node root = xml.first_child();
    if (!root) throw service_document_parse_error("Empty document");
    auto names = kerrow::xml::get_namespace_resolver(xml);
    auto doc = std::make_shared<service_document>();
    for (auto child = root.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        auto name = names.resolve_node(child);
        try {
            if (is(name, syndication::APP_NAMESPACE, "workspace"))
                read_workspace(child, names, *doc);
            else if (is(name, syndication::ATOM_EXT_NAMESPACE, "resolve"))
                read_resolve(child, *doc);
            else if (is(name, syndication::ATOM_EXT_NAMESPACE, "Url"))
                read_url(child, *doc);
        } catch (kerrow::net::invalid_port_number_exception const& e) {
            throw service_document_parse_error(std::string("Failed to parse service document. ") + "Reason: " +
                                               e.what());
        }
    }
    return doc;
}

} // namespace tollary::plugin::quenby
