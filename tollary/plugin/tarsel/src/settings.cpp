#include "settings.hpp"

#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

#include <cstdlib>
#include <stdexcept>

namespace tollary::plugin::dramsey3 {

namespace tu = trevo::treeutil;

namespace {

std::string child_text(trevo::node const& settings, std::string const& name) {
    trevo::node const child(settings->child(name));
    return child ? tu::simple_flatten(child) : std::string();
}

std::string or_installation_default(std::string value, char const* variable) {
    if (!value.empty()) return value;
    char const* text = std::getenv(variable);
    return text ? std::string(text) : std::string();
}

kerrow::timedelta time_span(trevo::node const& settings, std::string const& name, kerrow::timedelta fallback) {
    trevo::node const child(settings->child(name));
    if (!child) return fallback;
    return kerrow::timedelta::from_string(tu::simple_flatten(child));
}

} // namespace

handler_settings read_handler_settings(trevo::node const& settings) {
    handler_settings s;
    s.service_document = child_text(settings, "service_document");
    if (s.service_document.empty()) throw std::runtime_error("No service document found.");
    s.username = or_installation_default(child_text(settings, "username"), default_username_variable);
    s.password = or_installation_default(child_text(settings, "password"), default_password_variable);
    trevo::node const ttl = tu::get_entry(settings, "dpe_ttl");
    s.dpe_ttl = ttl ? tu::simple_flatten(ttl) : std::string();
    s.max_backoff_interval = time_span(settings, "max_backoff_interval", s.max_backoff_interval);
    s.poll_interval = time_span(settings, "poll_interval", s.poll_interval);
    return s;
}

} // namespace tollary::plugin::dramsey3
