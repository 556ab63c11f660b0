#pragma once

#include <string>

#include "trevo/document.hpp"
#include "trevo/node.hpp"

namespace plexogateway {

// The level of an event and so the lists it reaches: error all four,
// warning actionlog, warninglog and infolog, info actionlog and infolog,
// verbose actionlog only while mosconfig/client_log_level is "verbose".
enum class gw_trevo_log_level : int { error = 0, warning = 1, info = 2, verbose = 3 };

// One event as a log task carries it; the three texts are XML-escaped.
struct event_entry {
    std::string description;
    std::string message;
    std::string time;
    std::string owner;
    gw_trevo_log_level level = gw_trevo_log_level::info;

    static std::string level_text(gw_trevo_log_level level);
    // "<entry><desc>..</desc><msg>..</msg><owner>..</owner><time>..</time>
    // <loglevel>..</loglevel></entry>", without white space.
    std::string to_xml() const;
};

// The local time as "YYYY-MM-DDThh:mm:ss" (year without leading zeros).
std::string local_time_text();
std::string local_time_text(long long seconds_since_epoch);

// Task bodies, run on the engine's side with the document lock held.

// Puts the entry first in custom/mosbureau/<list> below the configuration
// node, keeping at most 150. Nothing without mosconfig (client_log_level is
// then not created), custom or mosbureau, or for a verbose entry unless
// mosconfig/client_log_level's `value` is exactly "verbose".
void append_log_entry(tollary::trevo::document doc, tollary::trevo::node config, std::string const& list,
                      event_entry const& entry);
// Sets the attribute and "<attribute>_time" on active_connections/<connection>
// below the handler node, when that entry exists.
void set_connection_attribute(tollary::trevo::node handler, std::string const& connection,
                              std::string const& attribute, std::string const& value, std::string const& time);
void set_db_connected_attribute(tollary::trevo::node handler, std::string const& value);

} // namespace plexogateway
