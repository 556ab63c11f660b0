/*
 * Writes an error to the gateway log, followed by an indented line with a source position.
 */
#include "plexogateway/trace_error.hpp"

#include <string_view>

#include "plexogateway/logger.hpp"

namespace plexogateway {

namespace {

constexpr std::string_view file_name(std::string_view path) {
    auto slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace

void trace_error(std::string const& text) {
    // Built once: the position is this function's own, the same for every caller.
    static std::string const where =
        std::string(23, ' ') + "{" + std::string(file_name(__FILE__)) + ":" + std::to_string(__LINE__) + "}.";
    if (auto l = log::logger::get()) l->log_error("ERROR: " + text + "\n" + where);
}

} // namespace plexogateway
