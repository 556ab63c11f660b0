#pragma once

// The pure functions behind the preview configuration: reading the
// preview server's service document, checking the two snapshot URI
// templates and the preview settings, expanding a template, and splitting
// the service document's URL.

#include "kerrow/log/logger.hpp"
#include "kerrow/net/uri.hpp"
#include "kerrow_atom/namespace_resolver.hpp"

#include <optional>
#include <string>
#include <utility>

namespace tollary::plugin {

// The parts a GET needs of a URL text ("scheme://host:port/path"; without
// "://" all path). parse throws
// kerrow::net::invalid_port_number_exception on a port that is not 0 to 65535
// in decimal digits.
struct url_parts : kerrow::net::uri {
    url_parts() = default;
    explicit url_parts(std::string const& text) { parse(text); }
    void parse(std::string const& text);
};

// (head, tail) at the last separator; (text, "") without one.
std::pair<std::string, std::string> split_last(std::string const& text, std::string const& separator);

} // namespace tollary::plugin

namespace tollary::plugin::webhall {

inline constexpr char const* request_placeholder = "{request}";
inline constexpr char const* payload_url_placeholder = "{payload-url}";
inline constexpr char const* payload_xml_placeholder = "{payload-xml}";

// Fills the two templates from the service document (the out texts are
// not cleared first); problems go only to the log.
void parse_service_document(std::string const& body, std::string& payload_template, std::string& inline_template,
                            kerrow::logger_ptr const& logger);
// One workspace; true when either out text is non-empty afterwards.
bool read_snapshot_templates(kerrow::xml::namespace_resolver const& resolver, pugi::xml_node workspace,
                             std::string& payload_template, std::string& inline_template);
std::optional<std::string> validate_uri_templates(std::string const& payload_template,
                                                  std::string const& inline_template, bool with_setting_names);
std::optional<std::string> validate_preview_settings(std::string const& host, std::string const& payload_template,
                                                     std::string const& inline_template);
// The first "{request}" and then the first `pattern` replaced; a missing
// one is reported on standard error. Empty for an empty template.
std::string expand_snapshot_uri(std::string const& template_text, std::string const& pattern,
                                std::string const& request, std::string const& value);
// "{request}" and the pattern are both in the template.
bool template_contains_patterns(std::string const& template_text, std::string const& pattern);
inline bool payload_url_template_valid(std::string const& t) {
    return template_contains_patterns(t, payload_url_placeholder);
}
inline bool inline_payload_template_valid(std::string const& t) {
    return template_contains_patterns(t, payload_xml_placeholder);
}

} // namespace tollary::plugin::webhall
