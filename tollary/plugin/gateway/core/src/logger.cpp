/*
 * Forwards text to a wrapped local logger at one of three levels, all through write, which drops
 * what the level filter refuses.
 */
#include "plexogateway/logger.hpp"

namespace plexogateway::log {

logger::logger(std::shared_ptr<kerrow::logger_base> local) : local_(std::move(local)) {}

logger::~logger() = default;

std::shared_ptr<logger> logger::get() { return services::get_as<logger>(service_name); }

void logger::log(std::string const& text) { write(level_info, text); }

void logger::log_warning(std::string const& text) { write(level_warning, text); }

void logger::log_error(std::string const& text) { write(level_error, text); }

void logger::write(int level, std::string const& text) {
    // Without a local logger the text is dropped silently; an empty text still goes out, as a bare
    // newline.
    if (!local_ || !local_->should_log(level)) return;
    // A text that ends its own line gets no second, empty one.
    local_->write(level, !text.empty() && text.back() == '\n' ? text : text + "\n");
}

} // namespace plexogateway::log
