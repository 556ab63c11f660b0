#include "dbapi/settings.hpp"

#include <vector>

namespace tollary::storeback {

void parse_connect_string(settings_map& settings) {
    std::string const text = settings["connect_string"];
    if (text.empty()) return;
    std::size_t const slash = text.find('/');
    if (slash == std::string::npos) return;
    settings["username"] = text.substr(0, slash);
    std::size_t const at = text.find('@', slash + 1);
    if (at == std::string::npos) return;
    settings["password"] = text.substr(slash + 1, at - slash - 1);
    settings["tnsname"] = text.substr(at + 1);
}

void apply_default_nls_lang(settings_map& settings) {
    auto& value = settings["nls_lang"];
    if (value.empty()) value = "AL32UTF8";
}

std::string nls_charset_part(std::string const& text) {
    std::size_t const dot = text.find('.');
    if (dot == std::string::npos || text.find('.', dot + 1) != std::string::npos) return text;
    return text.substr(dot + 1);
}

} // namespace tollary::storeback
