/*
 * Interprets what a preview server and its settings say: splits the server address, reads snapshot
 * templates from an AtomPub service document, checks that templates contain their placeholders,
 * and fills them in. The parser writes into strings owned by the caller and logs problems instead
 * of throwing. Validation returns the first problem as text, or nothing when the input is
 * acceptable. A template is usable when it holds the request placeholder and the one for its kind
 * of payload.
 */
#include "webhall_core/preview_service_document.hpp"

#include "kerrow_atom/namespaces.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <iostream>

namespace tollary::plugin {

void url_parts::parse(std::string const& text) {
    *this = url_parts();
    auto const marker = text.find("://");
    if (marker == std::string::npos || marker + 3 == text.size()) {
        path = text.substr(0, marker);
        return;
    }
    scheme = text.substr(0, marker);
    std::string const rest = text.substr(marker + 3);
    auto const slash = rest.find('/');
    path = slash == std::string::npos ? "/" : "/" + rest.substr(slash + 1);
    std::string const host_and_port = rest.substr(0, slash);
    // A bracketed IPv6 literal keeps its colons.
    auto const close = host_and_port.rfind(']');
    // The last colon separates a port only if it comes after the closing bracket. In "[::1]:8080"
    // the bracket is at 4 and the colon at 5; in "[::1]" the last colon is at 2, so there is no
    // port.
    auto const colon = host_and_port.rfind(':');
    if (colon == std::string::npos || (close != std::string::npos && colon < close)) {
        host = host_and_port;
        return;
    }
    host = host_and_port.substr(0, colon);
    std::string const port_text = host_and_port.substr(colon + 1);
    // A colon with nothing after it, as in "host:", is accepted and leaves the port at its
    // default.
    if (port_text.empty()) return;
    // Decimal digits only and a port that exists (0 to 65535).
    if (port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos ||
        std::stol(port_text) > 65535)
        throw kerrow::net::invalid_port_number_exception("Invalid port number from " + text + ".");
    // The conversion cannot fail here, as at most five decimal digits have passed the check: 65535
    // is accepted, 65536 and "80a" are refused.
    port = static_cast<std::int32_t>(std::stol(port_text));
}

// Splits at the last separator: "a/b/c" with "/" gives "a/b" and "c". Without a match the whole
// text comes first and the second part is empty.
std::pair<std::string, std::string> split_last(std::string const& text, std::string const& separator) {
    // An empty separator is treated as not found, because rfind would otherwise match it at the
    // end of the text.
    auto const at = separator.empty() ? std::string::npos : text.rfind(separator);
    if (at == std::string::npos) return {text, ""};
    return {text.substr(0, at), text.substr(at + separator.size())};
}

} // namespace tollary::plugin

namespace tollary::plugin::webhall {

namespace {

void log(kerrow::logger_ptr const& logger, int level, std::string const& text) {
    if (logger) logger->log(level, text);
}

} // namespace

// Takes the templates from the snapshot elements of one workspace. An id that does not occur
// leaves its output as it was, a later duplicate replaces an earlier one, and a missing template
// attribute gives an empty string. The result is true if either output is non-empty afterwards.
bool read_snapshot_templates(kerrow::xml::namespace_resolver const& resolver, pugi::xml_node workspace,
                             std::string& payload_template, std::string& inline_template) {
    for (pugi::xml_node child = workspace.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        // Names are compared by namespace URI, so the prefix chosen by the server does not matter.
        auto const name = resolver.resolve_node(child);
        if (name.namespace_uri != kerrow::atom::syndication::ATOM_EXT_NAMESPACE || name.local_name != "snapshot")
            continue;
        std::string const id = child.attribute("id").value();
        if (id == "snapshot-from-payload-url")
            payload_template = child.attribute("template").value();
        else if (id == "snapshot-from-inline-payload")
            inline_template = child.attribute("template").value();
    }
    return !payload_template.empty() || !inline_template.empty();
}

// Searches the workspaces in document order and stops at the first that leaves a template set.
// When the document is unusable, the reason is logged and the outputs are not touched.
void parse_service_document(std::string const& body, std::string& payload_template, std::string& inline_template,
                            kerrow::logger_ptr const& logger) {
    pugi::xml_document doc;
    pugi::xml_parse_result const result = doc.load_buffer(body.data(), body.size(), pugi::parse_default);
    if (!result) {
        auto const offset = static_cast<std::size_t>(std::max<std::ptrdiff_t>(result.offset, 0));
        // The excerpt starts 20 bytes before the error and is 40 long: offset 50 shows bytes 30 to
        // 69, offset 5 starts at 0. Limiting the start to the body size keeps substr from
        // throwing.
        std::size_t const from = std::min(offset < 20 ? 0 : offset - 20, body.size());
        log(logger, 20,
            std::string("Cannot parse service document from preview-server. ") + "Reason: " + result.description() +
                " near offset " + std::to_string(result.offset) + " (error near [..." + body.substr(from, 40) +
                "])\n");
        return;
    }
    auto const resolver = kerrow::xml::get_namespace_resolver(doc);
    // The default parse options drop declarations and comments, so the first child of a
    // well-formed document is its root element.
    pugi::xml_node const root = doc.first_child();
    auto const root_name = resolver.resolve_node(root);
    if (root.type() != pugi::node_element || root_name.namespace_uri != kerrow::atom::syndication::APP_NAMESPACE ||
        root_name.local_name != "service") {
        log(logger, 20,
            std::string("Failed to extract template uris from service document.") +
                "Reason: Root element is not an app:service");
        return;
    }
    for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        auto const name = resolver.resolve_node(child);
        if (name.namespace_uri != kerrow::atom::syndication::APP_NAMESPACE || name.local_name != "workspace")
            continue;
        if (read_snapshot_templates(resolver, child, payload_template, inline_template)) return;
    }
}

// Checks the payload template before the inline one and reports the first missing placeholder.
// Empty templates are skipped, so their absence must be judged by the caller.
std::optional<std::string> validate_uri_templates(std::string const& payload_template,
                                                  std::string const& inline_template, bool with_setting_names) {
    struct check {
        // Refers to the caller's string without copying it, which works because the table lives no
        // longer than this call.
        std::string const& text;
        char const* label;
        char const* setting;
        char const* pattern;
    } const checks[] = {
        {payload_template, "Preview Server URI template for payload URL",
         " setting (/config/preview_server/uri_template_for_payload_url)", payload_url_placeholder},
        {inline_template, "Preview Server URI template for inline payload",
         " setting (/config/preview_server/uri_template_for_inline_payload)", payload_xml_placeholder},
    };
    for (auto const& c : checks) {
        if (c.text.empty()) continue;
        for (char const* needed : {request_placeholder, c.pattern}) {
            if (c.text.find(needed) == std::string::npos)
                return std::string(c.label) + (with_setting_names ? c.setting : "") +
                       " is invalid.\nThe template does not contain required pattern " + needed + ".";
        }
    }
    return std::nullopt;
}

// Checks run from specific to general: a malformed template is reported before a missing one. A
// complete pair of templates makes the host optional.
std::optional<std::string> validate_preview_settings(std::string const& host, std::string const& payload_template,
                                                     std::string const& inline_template) {
    if (auto error = validate_uri_templates(payload_template, inline_template, true)) return error;
    if (payload_template.empty() != inline_template.empty())
        return std::string(
            "Either URI template settings for payload url (/config/preview_server/uri_template_for_payload_url) or "
            "inline payload (/config/preview_server/uri_template_for_inline_payload) is missing.");
    // Here the two templates are either both set or both empty, so testing one is enough.
    if (payload_template.empty() && host.empty())
        return std::string("Preview Server service document URI setting (/config/preview_server/host) is empty.");
    return std::nullopt;
}

// Replaces the first occurrence of each placeholder, the request before the payload value. A
// missing placeholder is noted on standard error and the remaining text is still returned; an
// empty template gives an empty result without a note.
std::string expand_snapshot_uri(std::string const& template_text, std::string const& pattern,
                                std::string const& request, std::string const& value) {
    if (template_text.empty()) return {};
    std::string result = template_text;
    auto replace = [&](std::string const& placeholder, std::string const& with) {
        auto const at = result.find(placeholder);
        if (at == std::string::npos) {
            std::cerr << template_text << " did not contain " << placeholder << ".\n";
            return;
        }
        result.replace(at, placeholder.size(), with);
    };
    replace(request_placeholder, request);
    replace(pattern, value);
    return result;
}

// Both the request placeholder and the given pattern must occur; their order and number do not
// matter.
bool template_contains_patterns(std::string const& template_text, std::string const& pattern) {
    return template_text.find(request_placeholder) != std::string::npos &&
           template_text.find(pattern) != std::string::npos;
}

} // namespace tollary::plugin::webhall
