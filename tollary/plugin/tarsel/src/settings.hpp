#pragma once
// The settings of a "tarsel" handler entry: its child elements, read once
// when the handler is built.
//
// The default service account is the installation's, not the program's:
// the environment variables TOLLARY_TARSEL_USERNAME and
// TOLLARY_TARSEL_PASSWORD of the scheduler process (for instance from the
// service unit's EnvironmentFile) stand for an empty `username` or
// `password`; without them an empty setting stays empty.

#include "kerrow/time/time.hpp"
#include "trevo/node.hpp"

#include <string>

namespace tollary::plugin::dramsey3 {

struct handler_settings {
    std::string service_document;
    std::string username;
    std::string password;
    std::string dpe_ttl; // parsed by the renewer
    kerrow::timedelta max_backoff_interval = kerrow::timedelta::seconds(500);
    kerrow::timedelta poll_interval = kerrow::timedelta::seconds(5);
};

// The default account's sources.
inline constexpr char const* default_username_variable = "TOLLARY_TARSEL_USERNAME";
inline constexpr char const* default_password_variable = "TOLLARY_TARSEL_PASSWORD";

// std::runtime_error "No service document found." without a
// `service_document`; kerrow::bad_time_value for an interval the time-span
// reader refuses. `publish_media_type` is the plan manager's.
handler_settings read_handler_settings(trevo::node const& settings);

} // namespace tollary::plugin::dramsey3
