#pragma once

#include <string>

#include "plexogateway/message.hpp"

namespace plexogateway::connectors {

// The rundown status (extListAll) of one newsroom system to every engine
// connection ("QOR-client"); status per running order by a connection of
// status_type at its address.
void broadcast_rundown_status(std::string const& mosid, std::string const& ncsid, std::string const& actor_type,
                              std::string const& status_type);
// One extStatus to every connection of target.
void broadcast_ext_status(std::string const& mosid, std::string const& ncsid, std::string const& ro_id,
                          std::string const& ip, std::string const& channel, std::string const& status,
                          std::string const& description, std::string const& actor_type, std::string const& target);
// One roConfigEvent to every engine connection.
void broadcast_ro_config_event(std::string const& mosid, std::string const& ncsid, std::string const& ro_id,
                               std::string const& actor_type, std::string const& old_ip, std::string const& new_ip);
// Trace and tree event for a message whose ncsid names no configured system.
void report_unconfigured_ncs(std::string const& owner, message_ptr const& m);
// The configured backup engine of an engine address, or empty.
std::string backup_qor_ip_for(std::string const& ip);

} // namespace plexogateway::connectors
