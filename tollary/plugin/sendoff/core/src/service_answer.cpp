/*
 * Reads two kinds of answer from a service. An error reply passes through a content-type check and
 * an XML parse into a service_error, whose describe() gives the text to append to a failure
 * message. A payload reply has its field names flattened into dotted paths and compared with the
 * names in an element's own payload, which tells whether the answer fits that element. Nothing is
 * kept between calls.
 */
#include "sendoff/service_answer.hpp"

#include <algorithm>
#include <utility>

#include "element_library/graphic_element.hpp"
#include "kerrow/http/accept.hpp"
#include "kerrow/net/mime_type.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/treeutil/xml.hpp"

namespace tollary::plugin::live_update {

namespace {

namespace tu = trevo::treeutil;

std::string child_text(trevo::node const& n, std::string const& name) {
    return tu::simple_flatten(tu::find_child_element(n, name));
}

} // namespace

// Gives empty text when there is no error, so a caller can append the result without testing
// first.
std::string service_error::describe() const {
    if (!is_error) return {};
    std::string text = "\nScrivel Service returned error:";
    text += "\n\ttype:          " + type;
    text += "\n\tdescription:   " + description;
    text += "\n\tmessage:       " + message;
    text += "\n\tsource:        " + source;
    if (has_line_info) {
        text += "\n\tline position: " + line_position;
        text += "\n\tline number:   " + line_number;
    }
    return text + "\n";
}

service_error parse_service_error(kerrow::protocols::http::response const& reply, trevo::document const& doc) {
    service_error e;
    kerrow::http::mime_type type;
    if (!kerrow::http::parse_mime_type(reply.headers["content-type"], type) ||
        !kerrow::http::media_ranges::scrivel_error.match(type))
        return e;
    trevo::node root;
    try {
        root = tu::xml_to_element(doc, reply.body);
    } catch (std::runtime_error const&) {
        // A body that is not XML despite its content type counts as no service error; the caller
        // gets the untouched default.
        return e;
    }
    if (!root || root->type() != trevo::node_types::element_node) return e;
    e.type = root->get_attribute("type");
    e.description = child_text(root, "Description");
    e.message = child_text(root, "Message");
    e.source = child_text(root, "Source");
    // The flag follows the type, not the children: a MORF error without LinePosition still prints
    // that line, with an empty value.
    if (e.type == "MORF" || e.type == "Script") {
        e.line_position = child_text(root, "LinePosition");
        e.line_number = child_text(root, "LineNumber");
        e.has_line_info = true;
    }
    e.is_error = true;
    return e;
}

std::vector<std::string> returned_field_names(morflib::payload const& returned) {
    std::vector<std::string> names;
    // Depth first with an explicit stack: (prefix, fields left at that level).
    using level = std::pair<std::string, std::vector<morflib::field const*>>;
    // Fills the list in reverse because the walk takes from the back, so names come out in map
    // order.
    auto fields_of = [](morflib::field_map const& m) {
        std::vector<morflib::field const*> out;
        for (auto it = m.rbegin(); it != m.rend(); ++it) out.push_back(it->second.get());
        return out;
    };
    std::vector<level> stack;
    stack.emplace_back(std::string(), fields_of(returned.get_fields()));
    while (!stack.empty()) {
        if (stack.back().second.empty()) {
            stack.pop_back();
            continue;
        }
        morflib::field const* f = stack.back().second.back();
        stack.back().second.pop_back();
        // A field "in" below "title" is listed as "title.in", after "title" itself.
        std::string name = stack.back().first.empty() ? f->get_name() : stack.back().first + "." + f->get_name();
        names.push_back(name);
        if (!f->get_subfields().empty()) stack.emplace_back(std::move(name), fields_of(f->get_subfields()));
    }
    return names;
}

bool fields_match(morflib::payload const& returned, morflib::payload const& element_payload) {
    std::vector<std::string> names = returned_field_names(returned);
    std::vector<std::string> own;
    // Top-level names are enough here: a nested answer yields title, title.in and sub, three names
    // against the element's two, and so fails to match.
    for (auto const& [name, field] : element_payload.get_fields()) own.push_back(name);
    if (names.size() != own.size()) return false;
    std::sort(names.begin(), names.end());
    std::sort(own.begin(), own.end());
    return names == own;
}

// An element without a payload matches nothing.
bool fields_match(morflib::payload const& returned, graphic_element const& element) {
    std::optional<morflib::payload> const own = element.get_payload();
    return own && fields_match(returned, *own);
}

} // namespace tollary::plugin::live_update
