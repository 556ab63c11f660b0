/*
 * Keeps an element's description attribute in line with its data: update_auto_description turns
 * the data children into short parts and joins them with "/". A part is the child's text, replaced
 * by readable text when that text is an atom entry or an XSL-FO wrapper, then put on one line and
 * cut down to a file name when it is a web address or a Windows path. An empty result from
 * xml_value_text means that the value is used as it stands.
 */
#include "element_library/auto_description.hpp"

#include <memory>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "element_library/asset_entry.hpp"
#include "element_library/payload_texts.hpp"
#include "element_library/text_helpers.hpp"
#include "kerrow_atom/namespaces.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace {

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty.
void replace_all(std::string& s, std::string const& from, std::string const& to) {
    for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

bool starts_with(std::string const& s, std::string const& prefix) { return s.rfind(prefix, 0) == 0; }

} // namespace

bool is_atom_entry_name(kerrow::xml::expanded_name const& name) {
    return name.namespace_uri == kerrow::atom::syndication::ATOM_NAMESPACE && name.local_name == "entry";
}

bool is_xsl_fo_wrapper_name(kerrow::xml::expanded_name const& name) {
    return name.namespace_uri == "http://www.w3.org/1999/XSL/Format" && name.local_name == "wrapper";
}

std::string xml_value_text(std::string const& text) {
    auto doc = std::make_shared<pugi::xml_document>();
    if (!doc->load_buffer(text.data(), text.size())) return {};
    pugi::xml_node root = doc->document_element();
    if (!root) return {};
    kerrow::xml::expanded_name name = kerrow::xml::get_namespace_resolver(*doc).resolve_node(root);
    if (is_atom_entry_name(name)) {
        try {
            auto entry = util::asset_entry::read_entry_document(doc);
            // An untitled entry gives a space, because an empty result would make description_part
            // fall back to the raw XML.
            return entry->title.empty() ? " " : entry->title;
        } catch (util::asset_entry::parse_asset_error const&) {
            return {};
        }
    }
    if (is_xsl_fo_wrapper_name(name)) return pugi::xpath_query(".").evaluate_string(pugi::xpath_node(root));
    return {};
}

std::string short_resource_name(std::string const& text, std::string const& fallback) {
    if (starts_with(text, "http://") || starts_with(text, "https://")) {
        std::string rest = text.substr(text.find("://") + 3);
        while (!rest.empty() && rest.back() == '/') rest.pop_back();
        if (rest.empty()) return fallback;
        auto slash = rest.rfind('/');
        if (slash == std::string::npos) return fallback;
        std::string last = rest.substr(slash + 1);
        auto query = last.find('?');
        return query == std::string::npos ? last : last.substr(0, query);
    }
    // The size is tested first because compare at position 1 throws on an empty string.
    if (starts_with(text, "\\\\") || (text.size() >= 3 && text.compare(1, 2, ":\\") == 0)) {
        // Both separators count, whatever the platform's own is.
        auto separator = text.find_last_of("\\/");
        std::string file = separator == std::string::npos ? text : text.substr(separator + 1);
        return file.empty() ? fallback : file;
    }
    return fallback;
}

std::string description_part(std::string value) {
    std::string readable = xml_value_text(value);
    if (!readable.empty()) value = std::move(readable);
    // The pair goes first, so that a Windows line end becomes one space and not two.
    replace_all(value, "\r\n", " ");
    replace_all(value, "\r", " ");
    replace_all(value, "\n", " ");
    if (value.empty()) value = " ";
    return short_resource_name(value, value);
}

void update_auto_description(trevo::node const& element, payload_texts const* known) {
    std::string show = element->get_attribute("showautodescription");
    if (show == "false") return;
    trevo::node data(element->child("data_sequence"));
    if (!data) data = element->child("data");
    if (!data) return;
    std::vector<std::string> values;
    for (trevo::node_impl* c : data->children()) {
        if (c->type() != trevo::node_types::element_node) continue;
        std::string const name = c->get_attribute("name");
        if (name.find('.') != std::string::npos) continue;
        if (std::string const* part = known ? known->description_part(name, *c) : nullptr) {
            values.push_back(*part);
            continue;
        }
        // When the first child is not a text node, only that node is flattened; otherwise the
        // whole data child is.
        trevo::node_impl* first = c->first_child();
        values.push_back(description_part(trevo::treeutil::simple_flatten(
            trevo::const_node(first && first->type() != trevo::node_types::text_node ? first : c))));
    }
    element->set_attribute("description", join_strings(values, "/"));
    // A flag that already has a value is left as it is.
    if (show.empty()) element->set_attribute("showautodescription", "true");
}

} // namespace tollary::plugin
