#include "zarn_service/settings.hpp"

#include "kerrow/curl/multi.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

#include <cstdint>

namespace tollary::plugin::quenby {

namespace tu = trevo::treeutil;

std::optional<unsigned> read_unsigned(std::string const& text) {
    std::size_t i = 0;
    if (i < text.size() && text[i] == '+') ++i;
    if (i == text.size()) return std::nullopt;
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        char const c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<unsigned>(value);
}

void apply_http_settings(kerrow::logger_ptr const& logger, trevo::node const& http, curl::multi& multi) {
    std::string const connections = tu::acquire_child_element_text(http, "max_connections", "1000");
    if (auto n = read_unsigned(connections))
        multi.setopt(CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(*n));
    else
        logger->log(20, "Unexpected value for max_connections: '" + connections + "'\n");

    std::string const pipeline = tu::acquire_child_element_text(http, "pipeline_length", "1");
    if (auto n = read_unsigned(pipeline)) {
        if (*n != 1) {
            multi.setopt(CURLMOPT_MAX_PIPELINE_LENGTH, static_cast<long>(*n));
            multi.setopt(CURLMOPT_PIPELINING, 1L);
        }
    } else {
        logger->log(20, "Unexpected value for pipeline_length '" + pipeline + "'\n");
    }
}

unsigned read_eviction_delay(kerrow::logger_ptr const& logger, trevo::node const& entry) {
    std::string const text = tu::acquire_child_element_text(entry, "eviction_delay", "360");
    if (auto n = read_unsigned(text)) return *n;
    logger->log(20, "eviction_delay is invalid. Disabling eviction.\n");
    return 0;
}

bool read_insecure_https(trevo::node const& entry) {
    trevo::node const child = tu::find_child_element(entry, "insecure_https");
    return child && tu::simple_flatten(child) == "yes";
}

bool read_delete_setting(trevo::node const& entry) {
    return tu::acquire_child_element_text(entry, "delete", "no") == "yes";
}

} // namespace tollary::plugin::quenby
