#include "sendoff/live_update_config.hpp"

#include <charconv>

#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "webhall_core/preview_service_document.hpp"

namespace tollary::plugin::live_update {

namespace {

namespace tu = trevo::treeutil;

constexpr std::int64_t default_timeout = 5;

void log(kerrow::logger_ptr const& logger, int level, std::string const& text) {
    if (logger && logger->should_log(level)) logger->write(level, text);
}

kerrow::net::uri read_url(trevo::node const& n) {
    trevo::node const url = tu::find_child_element(n, "url");
    if (!url) throw live_update_error("No update service url specified.");
    try {
        return url_parts(tu::simple_flatten(url));
    } catch (std::exception const& e) {
        throw live_update_error(std::string("Invalid update service url. Reason: ") + e.what());
    }
}

// A whole decimal number with an optional sign, nothing around it.
std::int64_t read_timeout(trevo::node const& action, kerrow::logger_ptr const& logger) {
    trevo::node const timeout = tu::find_child_element(action, "timeout");
    if (!timeout) return default_timeout;
    std::string const text = tu::simple_flatten(timeout);
    char const* first = text.data();
    char const* const last = text.data() + text.size();
    if (first != last && *first == '+') ++first;
    std::int32_t value = 0;
    auto const [end, error] = std::from_chars(first, last, value);
    if (first == last || error != std::errc() || end != last) {
        log(logger, 85, "Unable to parse timeout for " + tu::path(action) + " defaulting to 5.\n");
        return default_timeout;
    }
    return value;
}

} // namespace

trevo::node get_live_update_node(schedule::item const& i, trevo::node const& element) {
    trevo::node const master = tu::find_child_element(element, "master_template");
    if (!master) return {};
    std::string const path = tu::simple_flatten(master);
    if (path.empty()) return {};
    trevo::node const settings = tu::find_child_element(tu::get_entry(element, path), "live_update");
    if (!settings || !tu::find_child_element(settings, i.variable("command"))) return {};
    return settings;
}

live_update_config::live_update_config(trevo::node const& settings, kerrow::logger_ptr logger)
    : logger_(std::move(logger)) {
    default_url_ = read_url(settings);
    for (trevo::node_impl* c = settings->first_child(); c; c = c->next_sibling()) {
        if (c->type() != trevo::node_types::element_node || c->name() != "action") continue;
        trevo::node const action(c);
        std::string const command = action->get_entry_name();
        kerrow::net::uri url;
        try {
            url = read_url(action);
        } catch (live_update_error const&) {
            url = default_url_;
        }
        urls_[command] = url;
        timeouts_[command] = read_timeout(action, logger_);
    }
    trevo::node const interval = tu::get_entry(settings, "take/update_interval");
    if (!interval) return;
    continuous_ = true;
    try {
        update_interval_ = kerrow::timedelta::from_string(tu::simple_flatten(interval));
    } catch (kerrow::bad_time_value const& e) {
        throw live_update_error(std::string("Invalid update interval of the update service. Reason: ") + e.what());
    }
    if (update_interval_ < kerrow::timedelta::seconds(2)) {
        log(logger_, 60,
            "The update interval value is too low. Use the minimum value (2 seconds) instead.\n");
        update_interval_ = kerrow::timedelta::seconds(2);
    }
}

live_update_config::~live_update_config() = default;

kerrow::net::uri live_update_config::url_for(std::string const& command) const {
    auto const it = urls_.find(command);
    return it == urls_.end() ? kerrow::net::uri() : it->second;
}

std::int64_t live_update_config::timeout_for(std::string const& command) const {
    auto const it = timeouts_.find(command);
    return it == timeouts_.end() ? 0 : it->second;
}

void live_update_config::set_url(std::string const& command, kerrow::net::uri const& url) { urls_[command] = url; }

} // namespace tollary::plugin::live_update
